#!/usr/bin/env bash
# The x86 filters after their change to version 2 (every stage exactly
# reversible): how much exe/exe2 still gain in front of lzma on real ELF
# programs and libraries, beside xz with its own x86 filter and 7-Zip -mx9.
# Files: coreutils (cp, ls), libstdc++6, libqt6widgets6, 7zip (7zz).
# Every arc result is also unpacked and compared (the round trip is the
# point of the change). Writes bench/results/exefilter.md.
#
#   bench/codecs/exefilter.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
arc=$build/bin/arc
[ -x "$arc" ] || { echo "no $arc: build the target arc first" >&2; exit 2; }
pkgs=(coreutils libstdc++6 libqt6widgets6 7zip xz-utils)
. "$here/bench/codecs/packages.sh"
need_packages "${pkgs[@]}"
files=(/usr/bin/cp /usr/bin/ls /usr/lib/x86_64-linux-gnu/libstdc++.so.6
       /usr/lib/x86_64-linux-gnu/libQt6Widgets.so.6 /usr/bin/7zz)
work=$(mktemp -d "${TMPDIR:-/tmp}/exebench.XXXXXX")
trap 'rm -rf "$work"' EXIT
out=$here/bench/results/exefilter.md
{
  echo "# x86 filters (version 2) in front of lzma"
  echo
  echo "Sizes in bytes; arc with -mt1, lzma:a1:bt4:fb128:d64mb; every arc archive unpacked and compared."
  echo "Machine: $(nproc) cores, $(date -u +%Y-%m-%d)."
  echo
  echo "| file | size | arc lzma | arc exe+lzma | arc exe2+lzma | xz -9e --x86 | 7zz -mx9 | exe gain |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|"
} > "$out"
for f in "${files[@]}"; do
  real=$(readlink -f "$f")
  name=$(basename "$f")
  size=$(stat -c %s "$real")
  row="| $name | $size"
  declare -A got=()
  for m in "lzma" "exe+lzma" "exe2+lzma"; do
    a="$work/$name.$m.arc"
    rm -rf "$a" "$work/x"
    "$arc" a -mt1 -ep1 "-m=$m:a1:bt4:fb128:d64mb" "$a" "$real" > /dev/null
    "$arc" x "$a" "-dp$work/x" > /dev/null
    cmp -s "$real" "$work/x/$(basename "$real")" || { echo "round trip of $name with $m failed" >&2; exit 1; }
    got[$m]=$(stat -c %s "$a")
    row="$row | ${got[$m]}"
  done
  xz -9e --x86 --lzma2=preset=9e -c "$real" > "$work/x.xz"
  rm -f "$work/x.7z"
  7zz a -mx9 -bd "$work/x.7z" "$real" > /dev/null
  gain=$(awk -v a="${got[lzma]}" -v b="${got[exe+lzma]}" 'BEGIN { printf "%.1f%%", 100 * (a - b) / a }')
  echo "$row | $(stat -c %s "$work/x.xz") | $(stat -c %s "$work/x.7z") | $gain |" >> "$out"
  unset got
done
cat "$out"
