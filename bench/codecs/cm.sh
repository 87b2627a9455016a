#!/usr/bin/env bash
# The context-mixing coder against Debian's zpaq (-m4, -m5) and 7-Zip
# (7zz -mx9), side by side in one run on real files from Debian packages:
#   text: the first ~10 MB of the C headers under /usr/include (libc6-dev,
#         linux-libc-dev, libstdc++-12-dev, qt6-base-dev), concatenated in
#         name order;
#   ELF:  libstdc++.so.6 (libstdc++6);
#   DLL:  libgomp-1.dll (gcc-mingw-w64-x86-64-win32-runtime);
#   PPM:  desktop-base's grub-16x9.png as a 24-bit PPM (netpbm's pngtopnm);
#   WAV:  alsa-utils' Front_Center.wav (16-bit PCM, mono).
# Every arc run is one thread (-mt1) and is unpacked and compared (the
# table says when it did not come back whole). Writes
# bench/results/cm.md. Usage: bench/codecs/cm.sh [BUILD_DIR] (default build).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
arc=$build/bin/arc
[ -x "$arc" ] || { echo "build arc first: cmake --build $build --target arc" >&2; exit 1; }

pkgs=(zpaq 7zip libc6-dev linux-libc-dev libstdc++6 gcc-mingw-w64-x86-64-win32-runtime time
      desktop-base netpbm alsa-utils)
. "$here/bench/codecs/packages.sh"
need_packages "${pkgs[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
find /usr/include -type f -name '*.h' -print0 | sort -z | xargs -0 cat 2>/dev/null | head -c 10000000 >"$work/text.txt" || true
cp "$(readlink -f /usr/lib/x86_64-linux-gnu/libstdc++.so.6)" "$work/libstdc++.so"
dll=$(ls /usr/lib/gcc/x86_64-w64-mingw32/*-win32/libgomp-1.dll | head -1)
cp "$dll" "$work/libgomp-1.dll"
pngtopnm /usr/share/desktop-base/softwaves-theme/grub/grub-16x9.png >"$work/grub-16x9.ppm"
cp /usr/share/sounds/alsa/Front_Center.wav "$work/Front_Center.wav"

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

# One row: a peer (zpaq, 7zz) or an arc method on one file; each row runs as
# its own job (the runs are independent; the machine has several cores) and
# leaves its line in rows/ under the row's number.
row() {
  local n=$1 name=$2 file=$3 kind=$4 m=$5
  local raw d="$work/job$n"
  raw=$(stat -c %s "$file")
  mkdir -p "$d"
  local SIZE SECS CPU
  case $kind in
    zpaq) work=$d run "$d/z.zpaq" zpaq a "$d/z.zpaq" "$file" -$m -t1
          echo "| $name | zpaq a -$m -t1 | $SIZE | $(printf %.3f "$(echo "$SIZE / $raw" | bc -l)") | - | $(speed "$raw" "$SECS" "$CPU") | - |" >"$work/rows/$n" ;;
    7zz)  work=$d run "$d/s.7z" 7zz a -mx9 -mmt1 "$d/s.7z" "$file"
          echo "| $name | 7zz a -mx9 -mmt1 | $SIZE | $(printf %.3f "$(echo "$SIZE / $raw" | bc -l)") | - | $(speed "$raw" "$SECS" "$CPU") | - |" >"$work/rows/$n" ;;
    arc)  work=$d run "$d/c.arc" "$arc" a "-m=$m" -mt1 -ep1 "$d/c.arc" "$file"
          local check=yes
          if "$arc" x "$d/c.arc" "-dp$d/x" -mt1 >/dev/null 2>"$d/xerr" && cmp -s "$d/x/$(basename "$file")" "$file"; then
            check=yes
          else
            check="NO: $(tr '\n' ' ' <"$d/xerr")"
          fi
          echo "| $name | arc -m=$m | $SIZE | $(printf %.3f "$(echo "$SIZE / $raw" | bc -l)") | @Z5@ | $(speed "$raw" "$SECS" "$CPU") | $check |" >"$work/rows/$n" ;;
  esac
  rm -rf "$d"
}

mkdir -p "$work/rows"
n=0
# At most half the cores' worth of rows at once: the machine is shared, and
# two runs on one core's two threads would each count CPU seconds slowly.
max=$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))
start() {
  while [ "$(jobs -rp | wc -l)" -ge "$max" ]; do wait -n || true; done
  n=$((n + 1)); row $n "$@" &
}
jobs_for() {
  local name=$1 file=$2; shift 2
  for lvl in m4 m5; do start "$name" "$file" zpaq $lvl; done
  start "$name" "$file" 7zz -
  for m in "$@"; do start "$name" "$file" arc "$m"; done
}

jobs_for text "$work/text.txt" \
  lpaq8:6 mcm084:f7 mcm084:x7 paq8px159:3 'kanzi23:"b 10m -e TPAQ -t None"' 'kanzi23:"b 16m -e CM -t BWTS"'
jobs_for ELF "$work/libstdc++.so" lpaq8:6 paq8px159:3 exe2+mcm084:x7 exe2+paq8px159:3
jobs_for DLL "$work/libgomp-1.dll" lpaq8:6 paq8px159:3 exe2+mcm084:x7 exe2+paq8px159:3
jobs_for PPM "$work/grub-16x9.ppm" lpaq8:6 paq8px159:3
jobs_for WAV "$work/Front_Center.wav" lpaq8:6 paq8px159:3
wait

# "/ zpaq -m5": the arc rows against the zpaq -m5 row of their file.
rows=()
for f in $(ls "$work/rows" | sort -n); do rows+=("$(cat "$work/rows/$f")"); done
for i in "${!rows[@]}"; do
  r=${rows[$i]}
  file=$(echo "$r" | cut -d'|' -f2)
  z5=$(printf '%s\n' "${rows[@]}" | grep -F "|$file|" | grep -F "zpaq a -m5" | cut -d'|' -f4 | tr -d ' ')
  size=$(echo "$r" | cut -d'|' -f4 | tr -d ' ')
  rows[$i]=${r/@Z5@/$(printf %.3f "$(echo "$size / $z5" | bc -l)")}
done

{
  echo "# Context-mixing coder vs zpaq and 7-Zip"
  echo
  echo "Written by bench/codecs/cm.sh on $(date -u +%Y-%m-%d) ($(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg) at the end; one thread per run)."
  echo "Sizes in bytes; \"/ zpaq -m5\" is the size against zpaq -m5 on the same file; speed is packing MB/s by the wall clock / by CPU seconds (user + system)."
  echo
  echo "Files: text = $(stat -c %s "$work/text.txt") B, ELF = libstdc++.so $(stat -c %s "$work/libstdc++.so") B, DLL = libgomp-1.dll $(stat -c %s "$work/libgomp-1.dll") B, PPM = grub-16x9.ppm $(stat -c %s "$work/grub-16x9.ppm") B, WAV = Front_Center.wav $(stat -c %s "$work/Front_Center.wav") B. At most $max rows ran at once, one job each."
  echo
  echo "| file | method | size | ratio | / zpaq -m5 | MB/s wall / CPU | round trip |"
  echo "|---|---|---:|---:|---:|---:|---|"
  printf '%s\n' "${rows[@]}"
} >"$out"
cat "$out"
