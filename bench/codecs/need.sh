#!/usr/bin/env bash
# What `arc a --need` prints against what the pack really holds, for the
# chains of the designed level's slow trials on groups of Debian package
# files:
#
#   bench/codecs/need.sh OLD_ARC [BUILD_DIR]      (default: build)
#
# NEED_GROUPS="png gz" measures only those groups.
#
# OLD_ARC is an arc built from the tree before (its --need for the same
# command line, and its archive, which must be the same bytes as this
# tree's). For each group and chain: the old need, the new need, the
# measured peak of the real pack (tests' arc_peak: wait4's ru_maxrss), the
# time the new --need takes, and whether the archives' packed data are equal. Writes
# bench/results/need.md.
#
# Groups (copied to a temporary folder, a few MB each):
#   png  the first PNG icons of /usr/share/icons, 1 MB
#   gz   the first gzip-packed documents of /usr/share/doc, 1 MB
#   jpg  JPEGs of /usr/share up to 3 MB (python-matplotlib-data, qt6-base-dev,
#        nodejs, and mate-backgrounds' and desktop-base's photographs when installed)
#   elf  libQt6Network (qt6-base-dev)
#   hdr  the first C headers of /usr/include, 1 MB
#   txt  licence and copyright texts of /usr/share, 1 MB
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
old=${1:?usage: need.sh OLD_ARC [BUILD_DIR]}
build=${2:-$here/build}
arc=$build/bin/arc
peak=$build/bin/arc_peak
[ -x "$arc" ] && [ -x "$peak" ] || { echo "build the targets arc and arc_peak first" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fill() { # fill DIR LIMIT FILES...: copies files until LIMIT bytes
  local dir=$work/$1 limit=$2 tot=0; shift 2; mkdir -p "$dir"
  for f in "$@"; do
    s=$(stat -c %s "$f"); [ $((tot + s)) -gt "$limit" ] && continue
    tot=$((tot + s))
    cp -L "$f" "$dir/$(echo "$f" | md5sum | cut -c1-8)-$(basename "$f")"
  done
}
list() { find "$@" | sort; } # names may hold blanks: one a line
mapfile -t pngs < <(list /usr/share/icons -name '*.png' -size +2k)
mapfile -t gzs < <(list /usr/share/doc -mindepth 2 -maxdepth 2 -name '*.gz')
mapfile -t jpgs < <(list /usr/share -name '*.jpg')
mapfile -t hdrs < <(list /usr/include -maxdepth 1 -name '*.h')
mapfile -t txts < <(list /usr/share/common-licenses /usr/share/doc -type f \( -name '*.txt' -o -name copyright \))
fill png 1000000 "${pngs[@]}"
fill gz 1000000 "${gzs[@]}"
fill jpg 3000000 "${jpgs[@]}"
fill elf 100000000 /usr/lib/x86_64-linux-gnu/libQt6Network.so.6
fill hdr 1000000 "${hdrs[@]}"
fill txt 1000000 "${txts[@]}"

# The designed level's switches (CommonArcSwitches, two threads).
switches=(-r -t -ep1 -lc2000mb -ld1600mb -mt2)
chains=(
  'rep:512mb+precomp047:cn+kanzi23:"b 10m -e TPAQ -t None"'
  'rep:512mb+precomp047:cn+mcm084:x7'
  'rep:512mb+precomp047:cn+lpaq8:6'
  'rep:512mb+precomp047:cn+zpaq:"m5 -t2"'
)
out=$here/bench/results/need.md
{
  echo "# arc a --need: the old worst case, the new look at the data, the real peak"
  echo
  echo "\`bench/codecs/need.sh\` on $(date -u +%Y-%m-%d), switches \`${switches[*]}\` (the designed level's),"
  echo "8 cores shared with other work (load average $(cut -d' ' -f1 /proc/loadavg) at the start)."
  echo "MB = 2^20 bytes; peak: the real pack's resident set at most (arc_peak); ms: the new --need's wall time."
  echo
  echo "| group | MB | chain | old need | new need | peak | new / peak | ms | same bytes |"
  echo "|---|---:|---|---:|---:|---:|---:|---:|---|"
} > "$out"
# The packed data of an archive's part (archive head 8 bytes, part head 32
# with the data's length at 8): what the stages made, without the record,
# which holds the run's times.
partdata='
import struct, sys
def data(p):
    b = open(p, "rb").read()
    return b[40:40 + struct.unpack("<Q", b[16:24])[0]]
print("yes" if data(sys.argv[1]) == data(sys.argv[2]) else "NO")'
mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }
for g in ${NEED_GROUPS:-png gz jpg elf hdr txt}; do
  size=$(du -sb "$work/$g" | cut -f1)
  for chain in "${chains[@]}"; do
    m="-m=$chain"
    # shellcheck disable=SC2086
    o=$(cd "$work" && eval "\"$old\" a --need ${switches[*]} '$m' old.arc $g")
    t0=$(date +%s%N)
    n=$(cd "$work" && eval "\"$arc\" a --need ${switches[*]} '$m' new.arc $g")
    t1=$(date +%s%N)
    (cd "$work" && eval "\"$old\" a ${switches[*]} '$m' old.arc $g" > /dev/null)
    p=$(cd "$work" && eval "\"$peak\" \"$arc\" a ${switches[*]} '$m' new.arc $g" 2>&1 >/dev/null | tail -1 | cut -d' ' -f2)
    same=$(python3 -c "$partdata" "$work/old.arc" "$work/new.arc")
    rm -f "$work/old.arc" "$work/new.arc"
    ratio=$(awk -v a="$n" -v b="$p" 'BEGIN { printf "%.2f", a / b }')
    echo "| $g | $(mb "$size") | \`$chain\` | $(mb "$o") | $(mb "$n") | $(mb "$p") | $ratio | $(( (t1 - t0) / 1000000 )) | $same |" >> "$out"
  done
done
echo "wrote $out"
