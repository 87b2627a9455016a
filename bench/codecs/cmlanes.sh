#!/usr/bin/env bash
# The context-mixing engine in lanes (version 4) against the one before it
# (version 2, OLD): pack speed on 1, 2, 4 and 6 threads, pack with -t,
# unpack, and the sizes, on
#   py:   the first 4 MB of the Python modules under /usr/lib/python3*;
#   text: the first 40 MB of the C headers under /usr/include (one chunk,
#         one block: ARC_CM_SEGMENT=0 for both builds);
#   elf:  the first 40 MB of libclang-cpp.so.14 (sizes only);
#   corpus: the small corpus's files from packages, concatenated (sizes only).
# Every archive is written under the tests' fixed clock, so that NEW's
# archives on every thread count must be the same bytes.
# Usage: bench/codecs/cmlanes.sh OLD_ARC NEW_ARC [ROWS] (ROWS: speed, sizes
# or both, the default). Writes bench/results/cmlanes.md (OUT to change).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
[ $# -ge 2 ] || { echo "usage: $0 OLD_ARC NEW_ARC [speed|sizes|both]" >&2; exit 2; }
old=$(readlink -f "$1")
new=$(readlink -f "$2")
what=${3:-both}
. "$here/bench/codecs/packages.sh"
need_packages libc6-dev linux-libc-dev libclang-cpp14 python3 time bc g++

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
c++ -O2 -shared -fPIC -o "$work/fixedclock.so" "$here/tests/support/fixedclock/fixedclock.cpp" -ldl
find /usr/lib/python3* -name '*.py' -print0 | sort -z | xargs -0 cat 2>/dev/null | head -c 4000000 >"$work/py" || true
find /usr/include -type f -name '*.h' -print0 | sort -z | xargs -0 cat 2>/dev/null | head -c 41943040 >"$work/text" || true
head -c 41943040 "$(readlink -f /usr/lib/x86_64-linux-gnu/libclang-cpp.so.14)" >"$work/elf"
grep -v '^#' "$here/bench/corpus/small.list" | awk -F'\t' '$4 == "" { print $3 }' |
  while read -r f; do [ -f "$f" ] && cat "$f"; done >"$work/corpus"

out=${OUT:-$here/bench/results/cmlanes.md}
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
limits=(-lc6000mb -ld6000mb)

# run [VAR=VALUE...] COMMAND...: sets WALL and CPU (user + system, seconds).
run() {
  local envs=(ARC_CM_SEGMENT=0) t=$work/time
  while [[ "$1" == *=* ]]; do envs+=("$1"); shift; done
  env "${envs[@]}" LD_PRELOAD="$work/fixedclock.so" /usr/bin/time -f "%e %U %S" -o "$t" "$@" >/dev/null 2>"$t.err" ||
    { cat "$t.err" >&2; return 1; }
  read -r WALL user sys <"$t"
  CPU=$(printf %.1f "$(echo "$user + $sys" | bc)")
}
mbs() { printf %.2f "$(echo "$(stat -c %s "$work/$1") / 1048576 / $2" | bc -l)"; }

speed=$work/speed sizes=$work/sizes
: >"$speed"
: >"$sizes"
report() {
  echo "# Context mixing in lanes: the models on other cores ahead of the mixer"
  echo
  echo "Written by bench/codecs/cmlanes.sh on $(date -u +%Y-%m-%d) ($(nproc) cores, shared with other work; load $load_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end)."
  echo "OLD: $old (version 2), NEW: $new (version 4). Files: py = the first 4 MB of the Python modules, text = the first 40 MB of the C headers (one block, ARC_CM_SEGMENT=0), elf = the first 40 MB of libclang-cpp.so.14, corpus = the small corpus's files from packages ($(stat -c %s "$work/corpus") B), each one chunk (\`${limits[*]}\`)."
  echo "MB/s of wall time (the machine is loaded: compare with the CPU seconds, user + system); \"same\": NEW's archive is the same bytes as its -mt1 archive."
  echo
  echo "| file | method | build | threads | size | pack wall | MB/s | pack CPU | same | pack -t wall | unpack wall | unpack CPU |"
  echo "|---|---|---|---:|---:|---:|---:|---:|---|---:|---:|---:|"
  cat "$speed"
  echo
  echo "Sizes (NEW against OLD, -mt8):"
  echo
  echo "| file | method | OLD (v2) | NEW (v4) | change |"
  echo "|---|---|---:|---:|---:|"
  cat "$sizes"
} >"$out"

cd "$work"
if [ "$what" != sizes ]; then
  for row in py:lpaq8:6 py:mcm084:x7 py:paq8px159:3 text:mcm084:x7 text:lpaq8:6; do
    file=${row%%:*} m=${row#*:}
    threads=(1 2 4 6)
    [ "$file" = text ] && threads=(1 6)
    rm -f o.arc
    run "$old" a "-m=$m" -mt1 "${limits[@]}" o.arc "$file"
    w=$WALL c=$CPU
    run "$old" x o.arc -dpo -mt1 "${limits[@]}"
    echo "| $file | \`$m\` | OLD | 1 | $(stat -c %s o.arc) | $w | $(mbs "$file" "$w") | $c | - | - | $WALL | $CPU |" >>"$speed"
    rm -rf o
    for t in "${threads[@]}"; do
      rm -f n.arc nt.arc
      run "$new" a "-m=$m" "-mt$t" "${limits[@]}" n.arc "$file"
      w=$WALL c=$CPU
      [ "$t" = 1 ] && cp n.arc n1.arc
      same=yes
      cmp -s n.arc n1.arc || same=NO
      run "$new" a "-m=$m" "-mt$t" -t "${limits[@]}" nt.arc "$file"
      tw=$WALL
      cmp -s nt.arc n1.arc || same="$same, -t NO"
      uw=- uc=-
      if [ "$t" = 1 ]; then
        run "$new" x n.arc -dpn -mt1 "${limits[@]}"
        uw=$WALL uc=$CPU
        cmp -s "n/$file" "$file" || uw="$WALL (NOT THE DATA)"
        rm -rf n
      fi
      echo "| $file | \`$m\` | NEW | $t | $(stat -c %s n.arc) | $w | $(mbs "$file" "$w") | $c | $same | $tw | $uw | $uc |" >>"$speed"
      report
    done
  done
fi
if [ "$what" != speed ]; then
  for row in text:mcm084:x7 elf:mcm084:x7 corpus:mcm084:x7 py:paq8px159:3 elf:paq8px159:3 corpus:lpaq8:6; do
    file=${row%%:*} m=${row#*:}
    rm -f o.arc n.arc
    run "$old" a "-m=$m" -mt8 "${limits[@]}" o.arc "$file"
    run "$new" a "-m=$m" -mt8 "${limits[@]}" n.arc "$file"
    a=$(stat -c %s o.arc) b=$(stat -c %s n.arc)
    echo "| $file | \`$m\` | $a | $b | $(printf %+.3f "$(echo "($b - $a) * 100 / $a" | bc -l)")% |" >>"$sizes"
    report
  done
fi
report
cat "$out"
