#!/usr/bin/env bash
# The recompression stage against lzma alone, on already-compressed files of
# Debian packages, through the real archiver:
#
#   bench/codecs/precomp.sh [BUILD_DIR]      (default: build)
#
# For each set it packs the files with `arc a -m=precomp047:cn+lzma` and with
# `arc a -m=lzma`, unpacks the first archive again (`arc x`, checked against
# the files) and writes the sizes, their ratio, the goal and the speeds to
# bench/results/precomp.md. One run each on a shared machine: the times are
# indications.
#
# Sets and the packages that bring them (installed here when missing):
#   gz   /usr/share/doc/*/changelog.Debian.gz of every installed package (gzip -9n)
#   whl  python3-pip-whl, python3-setuptools-whl (/usr/share/python-wheels)
#   png  python-matplotlib-data, adwaita-icon-theme (icons of 256 px and up)
#   pdf  shared-mime-info, libtasn1-doc (PDF documentation)
#   bz2  unicode-data (/usr/share/unicode/*.bz2)
#   jpg  mate-backgrounds, desktop-base (photographs)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
arc=$build/bin/arc
[ -x "$arc" ] || { echo "no $arc: build the target arc first" >&2; exit 2; }

packages=(python3-pip-whl python3-setuptools-whl python-matplotlib-data adwaita-icon-theme
          shared-mime-info libtasn1-doc unicode-data mate-backgrounds desktop-base)
. "$here/bench/codecs/packages.sh"
need_packages "${packages[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# copy SET FILE...: each file under a name of its own.
copy() {
  local set=$1; shift
  mkdir -p "$work/$set"
  local n=0 f
  for f in "$@"; do
    [ -f "$f" ] || continue
    n=$((n + 1))
    cp "$f" "$work/$set/$n-$(basename "$f")"
  done
}
copy gz /usr/share/doc/*/changelog.Debian.gz
copy whl /usr/share/python-wheels/*.whl
copy png /usr/share/matplotlib/mpl-data/images/*.png /usr/share/matplotlib/mpl-data/sample_data/*.png \
  $(find /usr/share/icons/Adwaita -path '*256x256*' -name '*.png' | sort | head -40) \
  $(find /usr/share/icons/Adwaita -path '*512x512*' -name '*.png' | sort | head -20)
copy pdf /usr/share/doc/shared-mime-info/*.pdf /usr/share/doc/libtasn1-doc/*.pdf
copy bz2 /usr/share/unicode/*.bz2
copy jpg $(find /usr/share/backgrounds/mate /usr/share/desktop-base -name '*.jpg' | sort | head -8)

# The memory limits and threads the program gives its runs.
switches="-mt2 -lc2000mb -ld1600mb"
declare -A goal=([gz]=0.75 [whl]=0.60 [png]=0.92 [pdf]=0.85 [bz2]=0.80 [jpg]=0.88)
now() { date +%s.%N; }
out=$here/bench/results/precomp.md
{
  echo "# precomp047:cn+lzma against lzma alone"
  echo
  echo "Files of Debian packages (see bench/codecs/precomp.sh), one archive per set, \`arc\` with its"
  echo "switches \`$switches\`, on $(nproc) cores shared with other work (load average $(cut -d' ' -f1 /proc/loadavg) at the start, $(date -u +%Y-%m-%d))."
  echo "Unpacking: \`arc x\` of the precomp047 archive, MB of files written per second."
  echo
  echo "| set | files | MB | lzma bytes | precomp047+lzma bytes | ratio | goal | met | pack s (precomp / lzma) | unpack MB/s |"
  echo "|---|---:|---:|---:|---:|---:|---:|---|---:|---:|"
} >"$out"
tot_in=0 tot_t=0
for set in gz whl png pdf bz2 jpg; do
  dir=$work/$set
  [ -d "$dir" ] || continue
  files=$(ls "$dir" | wc -l)
  bytes=$(cat "$dir"/* | wc -c)
  t0=$(now)
  "$arc" a -m=precomp047:cn+lzma $switches -ep1 "$work/$set-p.arc" "$dir"/* >/dev/null
  t1=$(now)
  "$arc" a -m=lzma $switches -ep1 "$work/$set-l.arc" "$dir"/* >/dev/null
  t2=$(now)
  mkdir "$work/$set-x"
  "$arc" x "$work/$set-p.arc" -mt2 -dp"$work/$set-x" >/dev/null
  t3=$(now)
  diff -r "$dir" "$work/$set-x" >/dev/null || { echo "$set: unpacked files differ" >&2; exit 1; }
  p=$(stat -c%s "$work/$set-p.arc")
  l=$(stat -c%s "$work/$set-l.arc")
  ratio=$(echo "scale=3; $p / $l" | bc)
  met=$(echo "$ratio <= ${goal[$set]}" | bc)
  speed=$(echo "scale=1; $bytes / 1048576 / ($t3 - $t2)" | bc)
  tot_in=$((tot_in + bytes))
  tot_t=$(echo "$tot_t + $t3 - $t2" | bc)
  printf '| %s | %d | %.1f | %d | %d | %s | %s | %s | %.1f / %.1f | %s |\n' "$set" "$files" \
    "$(echo "scale=2; $bytes / 1048576" | bc)" "$l" "$p" "$ratio" "${goal[$set]}" \
    "$([ "$met" = 1 ] && echo yes || echo no)" "$(echo "$t1 - $t0" | bc)" "$(echo "$t2 - $t1" | bc)" \
    "$speed" >>"$out"
done
{
  echo
  echo "All sets: unpacking $(echo "scale=1; $tot_in / 1048576 / $tot_t" | bc) MB/s of files (goal: at least 20)."
} >>"$out"
cat "$out"
