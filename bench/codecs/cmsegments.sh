#!/usr/bin/env bash
# The context-mixing coder on large chunks: one block against segments
# coded side by side. Each file is packed by res/arc (one chunk: -lc and -ld
# large enough for one chunk of the file and six segments in flight) with
# ARC_CM_SEGMENT=0 (one block, as before segments) on one thread, then with
# the smallest segment at each size of LEAST on six threads (-mt6), and with
# the default smallest segment on one thread as well; the default's archives
# are tested (arc t, on the threads that packed them) and must give the file
# back.
# The files:
#   text: the first 40 MB of the C headers under /usr/include, in name order;
#   ELF:  the first 40 MB of libclang-cpp.so.14 (libclang-cpp14);
#   corpus: the files of bench/corpus/small.list that are on this machine
#         (not the derived ones), one after another in the list's order.
# Writes bench/results/cmsegments.md: sizes, their growth over one block, wall
# and CPU seconds (user + system). The machine is shared: the load is given
# at the start and the end, and wall times move with it.
# Usage: bench/codecs/cmsegments.sh ARC [ROWS...] (a row: FILE:METHOD, FILE
# text, elf or corpus; default: every row below). LEAST="6mb 8mb 16mb" by
# default; OUT another file for the table.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 ARC [FILE:METHOD...]" >&2; exit 2; }
arc=$(readlink -f "$1")
shift
[ -x "$arc" ] || { echo "not an executable: $arc" >&2; exit 2; }
least=${LEAST:-6mb 8mb 16mb}
rows=("$@")
[ ${#rows[@]} -gt 0 ] || rows=(text:mcm084:x7 elf:mcm084:x7 text:lpaq8:6 text:mcm084:m7 elf:lpaq8:6)

. "$here/bench/codecs/packages.sh"
need_packages libc6-dev linux-libc-dev libclang-cpp14 time bc g++

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The tests' fixed clock (tests/support/fixedclock): the archive records its
# time of writing, and the -mt1 and -mt6 archives are compared whole.
c++ -O2 -shared -fPIC -o "$work/fixedclock.so" "$here/tests/support/fixedclock/fixedclock.cpp" -ldl
find /usr/include -type f -name '*.h' -print0 | sort -z | xargs -0 cat 2>/dev/null | head -c 41943040 >"$work/text" || true
head -c 41943040 "$(readlink -f /usr/lib/x86_64-linux-gnu/libclang-cpp.so.14)" >"$work/elf"
grep -v '^#' "$here/bench/corpus/small.list" | awk -F'\t' '$4 == "" { print $3 }' |
  while read -r f; do [ -f "$f" ] && cat "$f"; done >"$work/corpus"

out=${OUT:-$here/bench/results/cmsegments.md}
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
limits=(-lc6000mb -ld6000mb)

# Runs one command, environment words first (run VAR=VALUE... COMMAND...);
# sets WALL and CPU (seconds).
run() {
  local envs=() t=$work/time
  while [[ "$1" == *=* ]]; do envs+=("$1"); shift; done
  env "${envs[@]}" LD_PRELOAD="$work/fixedclock.so" /usr/bin/time -f "%e %U %S" -o "$t" "$@" >/dev/null 2>"$t.err" || { cat "$t.err" >&2; return 1; }
  read -r WALL user sys <"$t"
  CPU=$(printf %.1f "$(echo "$user + $sys" | bc)")
}

table=$work/table
: >"$table"
report() {
  echo "# Context mixing on large chunks: one block against segments side by side"
  echo
  echo "Written by bench/codecs/cmsegments.sh on $(date -u +%Y-%m-%d) ($(nproc) cores, shared; load $load_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end)."
  echo "Files: text = the first 40 MB of the C headers under /usr/include, elf = the first 40 MB of libclang-cpp.so.14, corpus = the small corpus's files from packages ($(stat -c %s "$work/corpus") B); each one chunk (\`${limits[*]}\`)."
  echo "\"one block\": ARC_CM_SEGMENT=0 (as before segments); \"least\": the smallest segment (ARC_CM_SEGMENT; default: the coder's own). Seconds: wall and CPU (user + system) of \`arc a\`, wall of \`arc t\` on the same threads. The default's archives test whole and are the same bytes on -mt1 and -mt6 unless a row says otherwise."
  echo
  echo "| file | method | coded as | threads | size | growth | pack wall | pack CPU | test wall |"
  echo "|---|---|---|---:|---:|---:|---:|---:|---:|"
  cat "$table"
} >"$out"

for row in "${rows[@]}"; do
  file=${row%%:*} m=${row#*:}
  cd "$work"
  rm -f one.arc seg.arc
  run ARC_CM_SEGMENT=0 "$arc" a "-m=$m" -mt1 "${limits[@]}" one.arc "$file"
  one=$(stat -c %s one.arc)
  echo "| $file | \`$m\` | one block | 1 | $one | - | $WALL | $CPU | - |" >>"$table"
  for l in default $least; do
    rm -f seg.arc
    if [ "$l" = default ]; then envs=(); else envs=(ARC_CM_SEGMENT="$l"); fi
    run "${envs[@]}" "$arc" a "-m=$m" -mt6 "${limits[@]}" seg.arc "$file"
    size=$(stat -c %s seg.arc) wall=$WALL cpu=$CPU WALL=-
    [ "$l" = default ] && run "$arc" t seg.arc -mt6 "${limits[@]}"
    growth=$(printf %.2f "$(echo "($size - $one) * 100 / $one" | bc -l)")
    echo "| $file | \`$m\` | segments, least $l | 6 | $size | $growth% | $wall | $cpu | $WALL |" >>"$table"
    if [ "$l" = default ]; then
      rm -f seg1.arc
      run "$arc" a "-m=$m" -mt1 "${limits[@]}" seg1.arc "$file"
      cmp -s seg.arc seg1.arc || echo "| $file | \`$m\` | NOT THE SAME BYTES on -mt1 | | | | | | |" >>"$table"
      w1=$WALL c1=$CPU
      run "$arc" t seg1.arc -mt1 "${limits[@]}"
      echo "| $file | \`$m\` | segments, least $l | 1 | $size | $growth% | $w1 | $c1 | $WALL |" >>"$table"
    fi
  done
  report
done


cat "$out"
