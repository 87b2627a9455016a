#!/usr/bin/env bash
# What unpacking the blocks of an archive side by side gives: wall and
# processor time (user + system) of `arc t` and `arc x` on one thread
# (-mt1) and with the default (one block a core, at most 8), on an archive
# of several context-mixing and lzma blocks, one part per method, of files
# from Debian packages:
#   - C headers of /usr/include (libc6-dev, linux-libc-dev): lpaq8:6, and
#     another set mcm083:m7;
#   - the licence texts (base-files): ppmd;
#   - libraries (libqt6core6, libstdc++6): lzma, and exe2+lzma;
#   - headers again under the preset -mx (a block per kind of file).
# Each command runs UNPACK_RUNS times (default 3) in turn with both thread
# counts, the least time kept; the files x writes are compared with the
# originals. Writes bench/results/unpack.md.
#
#   [UNPACK_RUNS=N] bench/codecs/unpack.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$here/build}")
arc=$build/bin/arc
runs=${UNPACK_RUNS:-3}
[ -x "$arc" ] || { echo "no $arc: build the target arc first" >&2; exit 2; }
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (package time)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/arc-unpack-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
src=$work/src
mkdir -p "$src"/{h1,h2,lic,lib,lib2,mx}
# Fixed sets, in name order, so that every run packs the same bytes.
cp $(ls /usr/include/*.h | sort | head -n 120) "$src/h1/"
cp $(ls /usr/include/linux/*.h | sort | head -n 200) "$src/h2/"
cp /usr/share/common-licenses/* "$src/lic/" 2>/dev/null || true
cp -L /usr/lib/x86_64-linux-gnu/libQt6Core.so.6 "$src/lib/"
cp -L /usr/lib/x86_64-linux-gnu/libstdc++.so.6 "$src/lib2/"
cp $(ls /usr/include/x86_64-linux-gnu/sys/*.h | sort) "$src/mx/"
cp -L /usr/lib/x86_64-linux-gnu/libz.so.1 "$src/mx/"

archive=$work/blocks.arc
pack() { (cd "$src" && "$arc" a -r "$@") >/dev/null; }
pack -m=lpaq8:6 "$archive" 'h1/*'
pack -m=mcm083:m7 "$archive" 'h2/*'
pack -m=ppmd "$archive" 'lic/*'
pack -m=lzma "$archive" 'lib/*'
pack -m=exe2+lzma "$archive" 'lib2/*'
pack -mx "$archive" 'mx/*'
blocks=$("$arc" l "$archive" | grep -c '^  Method ')
input=$(du -sb "$src" | cut -f1)
size=$(stat -c %s "$archive")

# Least wall and processor seconds of `arc ARGS` over the runs.
best() {
  local wall=999999 cpu=0 w c
  for _ in $(seq "$runs"); do
    rm -rf "$work/out"
    /usr/bin/time -f '%e %U %S' -o "$work/time" "$arc" "$@" >/dev/null
    read -r w u s <"$work/time"
    c=$(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }')
    if awk -v a="$w" -v b="$wall" 'BEGIN { exit !(a < b) }'; then wall=$w cpu=$c; fi
  done
  echo "$wall $cpu"
}

rows=()
for cmd in t x; do
  for mt in -mt1 default; do
    args=("$cmd")
    [ "$mt" = default ] || args+=("$mt")
    args+=("$archive")
    [ "$cmd" = x ] && args+=("-dp$work/out")
    read -r wall cpu < <(best "${args[@]}")
    if [ "$cmd" = x ]; then
      for d in h1 h2 lic lib lib2 mx; do
        diff -r "$src/$d" "$work/out/$d" >/dev/null || { echo "x $mt: $d differs" >&2; exit 1; }
      done
    fi
    rows+=("| arc $cmd | $mt | $wall | $cpu |")
  done
done

out=$here/bench/results/unpack.md
{
  echo "# Unpacking blocks side by side"
  echo
  echo "Made by bench/codecs/unpack.sh on $(date -u +%Y-%m-%d), $(nproc) cores, load average" \
       "$(cut -d' ' -f1-3 /proc/loadavg) when it ended (a machine shared with other work)."
  echo "Archive: $blocks blocks in 6 parts (lpaq8:6, mcm083:m7, ppmd, lzma, exe2+lzma, -mx)," \
       "$input bytes of Debian files packed to $size bytes. Least of $runs runs; seconds."
  echo
  echo "On the cores the wall time is bounded by the slowest block (one context-mixing block"
  echo "decodes on one thread); the others run beside it."
  echo
  echo "| command | threads | wall s | user+sys s |"
  echo "|---|---|---:|---:|"
  printf '%s\n' "${rows[@]}"
} >"$out"
cat "$out"
