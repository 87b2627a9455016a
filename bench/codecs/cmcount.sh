#!/usr/bin/env bash
# The context-mixing coder of two source trees in instructions (callgrind's
# count, the same on every run whatever the machine's load), beside the CPU
# seconds of bench/codecs/cmspeed.sh. cmcount.cpp is built against each
# tree's tools/arc (cm/ and common/util.cpp, with the flags of the CMake
# build: -O2 -g, the engine -O3) and packs and unpacks the first 100 KB of
# real files from Debian packages (as cmspeed.sh: C headers, libstdc++.so,
# a 16-row PPM of desktop-base's grub picture, alsa-utils' Front_Center.wav
# whole) with several profiles; the two trees' coded bytes must be the same.
# The count takes in packing and unpacking both, one thread.
# Writes bench/results/cmcount.md.
# Usage: bench/codecs/cmcount.sh OLD_TREE NEW_TREE [JOBS] (JOBS runs at once,
# default 4).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
[ $# -ge 2 ] || { echo "usage: $0 OLD_TREE NEW_TREE [JOBS]" >&2; exit 2; }
old=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
jobs=${3:-4}

pkgs=(valgrind g++ libdivsufsort-dev liblzma-dev zlib1g-dev libc6-dev libstdc++6 desktop-base netpbm alsa-utils)
. "$here/bench/codecs/packages.sh"
need_packages "${pkgs[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The driver of this script's own tree, built against each tree's sources.
build() {
  local arc=$1/tools/arc out=$2 src
  mkdir -p "$out"
  c++ -std=c++20 -O2 -g -DNDEBUG -I"$arc" -c "$here/bench/codecs/cmcount.cpp" -o "$out/cmcount.o"
  for src in cm/cm cm/cm1; do
    c++ -std=c++20 -O3 -g -DNDEBUG -I"$arc" -c "$arc/$src.cpp" -o "$out/$(basename $src).o"
  done
  for src in cm/stage cm/media common/util; do
    c++ -std=c++20 -O2 -g -DNDEBUG -I"$arc" -c "$arc/$src.cpp" -o "$out/$(basename $src).o"
  done
  c++ -o "$out/cmcount" "$out"/*.o -ldivsufsort -llzma -lz -lpthread
}
build "$old" "$work/old"
build "$new" "$work/new"

find /usr/include -type f -name '*.h' -print0 | sort -z | xargs -0 cat 2>/dev/null | head -c 100000 >"$work/text.txt" || true
head -c 100000 "$(readlink -f /usr/lib/x86_64-linux-gnu/libstdc++.so.6)" >"$work/libstdc++.so"
pngtopnm /usr/share/desktop-base/softwaves-theme/grub/grub-16x9.png | pamcut -height 16 >"$work/grub.ppm"
cp /usr/share/sounds/alsa/Front_Center.wav "$work/Front_Center.wav"
mkdir -p "$work/rows"
load_start=$(cut -d' ' -f1-3 /proc/loadavg)

# One row: both drivers under callgrind; instructions in millions.
row() {
  local n=$1 name=$2 file=$3 label=$4
  shift 4
  local w out ir
  for w in old new; do
    out=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$work/$w/cmcount" "$@" "$file" 2>"$work/cg.$n.$w") || true
    ir=$(grep -o 'Collected : [0-9]*' "$work/cg.$n.$w" | grep -o '[0-9]*$')
    echo "$out" >"$work/out.$n.$w"
    echo "$ir" >"$work/ir.$n.$w"
  done
  local o nw same
  o=$(cat "$work/ir.$n.old") nw=$(cat "$work/ir.$n.new")
  same=no
  cmp -s "$work/out.$n.old" "$work/out.$n.new" && grep -q unpacks "$work/out.$n.new" && same=yes
  printf '| %s | `%s` | %s | %.0f | %.0f | %.2f | %s |\n' "$name" "$label" "$(cut -d' ' -f1 "$work/out.$n.new")" \
    "$(echo "$o / 1000000" | bc -l)" "$(echo "$nw / 1000000" | bc -l)" "$(echo "$o / $nw" | bc -l)" "$same" \
    >"$work/rows/$(printf %03d "$n")"
}
n=0
add() {
  n=$((n + 1))
  row "$n" "$@" &
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
}
text=$work/text.txt elf=$work/libstdc++.so ppm=$work/grub.ppm wav=$work/Front_Center.wav
add text "$text" lpaq8:6 lpaq8 6
add text "$text" mcm084:f7 mcm f 7
add text "$text" mcm084:m7 mcm m 7
add text "$text" mcm084:h7 mcm h 7
add text "$text" mcm084:x7 mcm x 7
add text "$text" paq8px159:3 paq 3
add text "$text" 'kanzi23:"b 4m -e TPAQ -t None"' kanzi23 "b 4m -e TPAQ -t None"
add text "$text" 'kanzi23:"b 4m -e TPAQX -t None"' kanzi23 "b 4m -e TPAQX -t None"
add text "$text" 'kanzi23:"b 4m -e CM -t BWTS"' kanzi23 "b 4m -e CM -t BWTS"
add ELF "$elf" mcm084:x7 mcm x 7
add ELF "$elf" paq8px159:3 paq 3
add PPM "$ppm" paq8px159:3 paq 3
add WAV "$wav" paq8px159:3 paq 3
add WAV "$wav" lpaq8:6 lpaq8 6
wait

out=$here/bench/results/cmcount.md
mkdir -p "$(dirname "$out")"
{
  echo "# Context-mixing coder: instructions of two trees, and the same bytes"
  echo
  echo "Written by bench/codecs/cmcount.sh on $(date -u +%Y-%m-%d): callgrind's instruction count (millions) of one run of bench/codecs/cmcount.cpp, which packs and then unpacks the file through the stage on one thread; the count does not depend on the machine's load ($load_start at the start). It counts instructions, not the time lost waiting for memory: the larger tables spend much of their time there (bench/results/cmspeed.md has the CPU seconds)."
  echo "OLD: $old, NEW: $new. \"same\": both trees' coded bytes are the same (size and FNV-1a hash) and unpack to the file."
  echo
  echo "Files: text = the first 100000 B of the C headers, ELF = the first 100000 B of libstdc++.so, PPM = grub-16x9's top 16 rows $(stat -c %s "$ppm") B, WAV = Front_Center.wav $(stat -c %s "$wav") B."
  echo
  echo "| file | method | coded size | old (M) | new (M) | old / new | same |"
  echo "|---|---|---:|---:|---:|---:|---|"
  cat "$work"/rows/*
} >"$out"
cat "$out"
