#!/usr/bin/env bash
# The context-mixing coder against Debian's zpaq (-m4, -m5) and 7-Zip
# (7zz -mx9), side by side in one run on real files from Debian packages:
#   text: the first ~10 MB of the C headers under /usr/include (libc6-dev,
#         linux-libc-dev, libstdc++-12-dev, qt6-base-dev), concatenated in
#         name order;
#   ELF:  libstdc++.so.6 (libstdc++6);
#   DLL:  libgomp-1.dll (gcc-mingw-w64-x86-64-win32-runtime).
# Every arc run is one thread (-mt1) and is unpacked and compared. Writes
# bench/results/cm.md. Usage: bench/codecs/cm.sh [BUILD_DIR] (default build).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
arc=$build/bin/arc
[ -x "$arc" ] || { echo "build arc first: cmake --build $build --target arc" >&2; exit 1; }

pkgs=(zpaq 7zip libc6-dev linux-libc-dev libstdc++6 gcc-mingw-w64-x86-64-win32-runtime time)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update && apt-get install -y --no-install-recommends "${missing[@]}"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
find /usr/include -type f -name '*.h' -print0 | sort -z | xargs -0 cat 2>/dev/null | head -c 10000000 >"$work/text.txt" || true
cp "$(readlink -f /usr/lib/x86_64-linux-gnu/libstdc++.so.6)" "$work/libstdc++.so"
dll=$(ls /usr/lib/gcc/x86_64-w64-mingw32/*-win32/libgomp-1.dll | head -1)
cp "$dll" "$work/libgomp-1.dll"

cd "$work"
out=$here/bench/results/cm.md
mkdir -p "$(dirname "$out")"
rows=()

# size, wall-clock and CPU seconds (user + system) of one command; sets
# SIZE, SECS and CPU. The machine is shared: CPU seconds tell the speed on
# one core better than the wall clock does.
run() {
  local archive=$1; shift
  rm -f "$archive"
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; return 1; }
  read -r SECS user sys <"$work/time"
  CPU=$(echo "$user + $sys" | bc)
  SIZE=$(stat -c %s "$archive")
}

speed() { printf '%.2f / %.2f' "$(echo "$1 / 1048576 / $2" | bc -l)" "$(echo "$1 / 1048576 / $3" | bc -l)"; }

bench_file() {
  local name=$1 file=$2; shift 2
  local raw
  raw=$(stat -c %s "$file")
  local zpaq5=0
  for lvl in 4 5; do
    run "$work/z.zpaq" zpaq a "$work/z.zpaq" "$(basename "$file")" -m$lvl -t1
    [ $lvl = 5 ] && zpaq5=$SIZE
    rows+=("| $name | zpaq a -m$lvl -t1 | $SIZE | $(printf %.3f "$(echo "$SIZE / $raw" | bc -l)") | - | $(speed "$raw" "$SECS" "$CPU") |")
  done
  run "$work/s.7z" 7zz a -mx9 -mmt1 "$work/s.7z" "$(basename "$file")"
  rows+=("| $name | 7zz a -mx9 -mmt1 | $SIZE | $(printf %.3f "$(echo "$SIZE / $raw" | bc -l)") | - | $(speed "$raw" "$SECS" "$CPU") |")
  for m in "$@"; do
    run "$work/c.arc" "$arc" a "-m=$m" -mt1 "$work/c.arc" "$(basename "$file")"
    local size=$SIZE secs=$SECS cpu=$CPU
    rm -rf "$work/x"
    "$arc" x "$work/c.arc" "-dp$work/x" -mt1 >/dev/null
    cmp -s "$work/x/$(basename "$file")" "$file" || { echo "round trip failed: $m on $name" >&2; exit 1; }
    rows+=("| $name | arc -m=$m | $size | $(printf %.3f "$(echo "$size / $raw" | bc -l)") | $(printf %.3f "$(echo "$size / $zpaq5" | bc -l)") | $(speed "$raw" "$secs" "$cpu") |")
  done
  echo "done: $name" >&2
}

bench_file "text $(stat -c %s "$work/text.txt") B" "$work/text.txt" \
  lpaq8:6 mcm084:f7 mcm084:x7 paq8px159:3 'kanzi23:"b 10m -e TPAQ -t None"' 'kanzi23:"b 16m -e CM -t BWTS"'
bench_file "ELF libstdc++.so $(stat -c %s "$work/libstdc++.so") B" "$work/libstdc++.so" \
  exe2+lpaq8:6 exe2+mcm084:x7 exe2+paq8px159:3
bench_file "DLL libgomp-1.dll $(stat -c %s "$work/libgomp-1.dll") B" "$work/libgomp-1.dll" \
  exe2+lpaq8:6 exe2+mcm084:x7 exe2+paq8px159:3

{
  echo "# Context-mixing coder vs zpaq and 7-Zip"
  echo
  echo "Written by bench/codecs/cm.sh on $(date -u +%Y-%m-%d) ($(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg) at the end; one thread per run)."
  echo "Sizes in bytes; \"/ zpaq -m5\" is the size against zpaq -m5 on the same file; speed is packing MB/s by the wall clock / by CPU seconds (user + system)."
  echo
  echo "| file | method | size | ratio | / zpaq -m5 | MB/s wall / CPU |"
  echo "|---|---|---:|---:|---:|---:|"
  printf '%s\n' "${rows[@]}"
} >"$out"
cat "$out"
