#!/usr/bin/env bash
# The x86 model of the context-mixing coder: sizes and CPU seconds of two
# builds of arc (before and after a change) beside 7zz a -mx9 and
# zpaq a -m5, on
#   libstdc++ = /usr/lib/x86_64-linux-gnu/libstdc++.so.6 (libstdc++6),
#   libgomp   = libgomp-1.dll of gcc-mingw-w64-x86-64-win32-runtime (PE, x86-64),
#   elf, pe, text, src = the bench small corpus's folders of those names
#                        (each packed whole, one archive a folder);
#   sound     = /usr/share/sounds/alsa (alsa-utils: WAV, neither code nor
#               text, whose speed the change must leave as it was).
# Every arc run is one thread (-mt1), unpacked and compared. Writes the
# table to stdout (bench/results/cmx86.md keeps it with notes).
#
#   bench/codecs/cmx86.sh BEFORE_ARC AFTER_ARC [CORPUS]
#
# CORPUS defaults to /work/benchwork/small/corpus. At most three rows run
# at once (the machine is shared); CPU seconds are user + system.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
before=$(readlink -f "$1")
after=$(readlink -f "$2")
corpus=${3:-/work/benchwork/small/corpus}
pkgs=(zpaq 7zip libstdc++6 gcc-mingw-w64-x86-64-win32-runtime alsa-utils time)
. "$here/bench/codecs/packages.sh"
need_packages "${pkgs[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/rows"
cp -L /usr/lib/x86_64-linux-gnu/libstdc++.so.6 "$work/in/libstdc++"
cp "$(ls /usr/lib/gcc/x86_64-w64-mingw32/*-win32/libgomp-1.dll | head -1)" "$work/in/libgomp"
for d in elf pe text src; do cp -r "$corpus/$d" "$work/in/$d"; done
cp -r /usr/share/sounds/alsa "$work/in/sound"

load_start=$(cut -d' ' -f1 /proc/loadavg)

# One row: SIZE and CPU seconds of one packing, into rows/NAME.
row() {
  local n=$1 input=$2 tool=$3 m=$4 d="$work/job$1"
  mkdir -p "$d"
  local cmd what=("$input") back=$d/x/$input
  # A folder goes into arc whole, its names relative to it.
  [ -d "$work/in/$input" ] && what=(-r "$input/*") && back=$d/x
  case $tool in
    7zz) cmd=(7zz a -mx9 -mmt1 "$d/out" "$input") ;;
    zpaq) cmd=(zpaq a "$d/out" "$input" -m5 -t1) ;;
    *) cmd=("$tool" a "-m=$m" -mt1 -ep1 "$d/out" "${what[@]}") ;;
  esac
  (cd "$work/in" && /usr/bin/time -f '%U %S' -o "$d/time" "${cmd[@]}" >/dev/null 2>"$d/err") ||
    { echo "failed: ${cmd[*]}: $(cat "$d/err")" >&2; echo "$input $tool $m FAILED" >"$work/rows/$n"; return; }
  local size cpu ok=-
  size=$(stat -c %s "$d/out"* | head -1)
  cpu=$(awk '{ printf "%.1f", $1 + $2 }' "$d/time")
  if [ "$tool" != 7zz ] && [ "$tool" != zpaq ]; then
    ok=no
    if "$tool" x "$d/out" "-dp$d/x" -mt1 >/dev/null 2>&1 && diff -r -q "$back" "$work/in/$input" >/dev/null; then
      ok=yes
    fi
  fi
  echo "$input $tool $m $size $cpu $ok" >"$work/rows/$n"
  rm -rf "$d"
}

n=0
start() {
  while [ "$(jobs -rp | wc -l)" -ge 3 ]; do wait -n || true; done
  n=$((n + 1))
  row $n "$@" &
}
for input in libstdc++ libgomp elf pe; do
  start "$input" 7zz -
  start "$input" zpaq -
  for m in exe2+paq8px159:3 paq8px159:3 exe2+mcm084:x7 mcm084:x7 exe2+fp8_v6:3; do
    start "$input" "$before" "$m"
    start "$input" "$after" "$m"
  done
done
for input in text src sound; do
  start "$input" 7zz -
  start "$input" zpaq -
  for m in paq8px159:3 mcm084:x7; do
    start "$input" "$before" "$m"
    start "$input" "$after" "$m"
  done
done
wait

for f in $(ls "$work/rows" | sort -n); do cat "$work/rows/$f"; done >"$work/all"
echo "Made by bench/codecs/cmx86.sh on $(date -u +%Y-%m-%d) ($(nproc) cores, load $load_start at the start, $(cut -d' ' -f1 /proc/loadavg) at the end; three runs at once, one thread each)."
echo
echo "| input | method | before | after | after / before | after / 7zz -mx9 | after / zpaq -m5 | CPU s before | CPU s after | round trip |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---|"
for input in libstdc++ libgomp elf pe text src sound; do
  z7=$(awk -v i="$input" '$1 == i && $2 == "7zz" { print $4 }' "$work/all")
  zp=$(awk -v i="$input" '$1 == i && $2 == "zpaq" { print $4 }' "$work/all")
  echo "| $input | 7zz a -mx9 | $z7 | | | | | | | |"
  echo "| $input | zpaq a -m5 | $zp | | | | | | | |"
  awk -v i="$input" -v b="$before" -v a="$after" -v z7="$z7" -v zp="$zp" '
    $1 == i && $2 == b { bs[$3] = $4; bc[$3] = $5; order[++k] = $3 }
    $1 == i && $2 == a { as[$3] = $4; ac[$3] = $5; ok[$3] = $6 }
    END {
      for (j = 1; j <= k; ++j) {
        m = order[j]
        printf "| %s | %s | %d | %d | %.3f | %.3f | %.3f | %s | %s | %s |\n", i, m, bs[m], as[m],
               as[m] / bs[m], as[m] / z7, as[m] / zp, bc[m], ac[m], ok[m]
      }
    }' "$work/all"
done
