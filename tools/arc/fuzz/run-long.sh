#!/usr/bin/env bash
# A longer fuzz run of the reader than CTest's: SHARDS processes side by side,
# CASES cases each, seeds from FIRST on. Needs the build's arc_fuzz
# (cmake --build build --target arc_fuzz).
#   tools/arc/fuzz/run-long.sh [CASES [SHARDS [FIRST]]]
set -euo pipefail
here=$(cd "$(dirname "$0")/../../.." && pwd)
cases=${1:-20000}
shards=${2:-$(nproc)}
first=${3:-100}
bin="$here/build/bin/arc_fuzz"
[ -x "$bin" ] || { echo "build arc_fuzz first: cmake --build build --target arc_fuzz" >&2; exit 2; }
export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=0:max_allocation_size_mb=1100:hard_rss_limit_mb=2500:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
work=$(mktemp -d "${TMPDIR:-/tmp}/arc-fuzz-long.XXXXXX")
pids=()
for ((i = 0; i < shards; i++)); do
  seed=$((first + i))
  "$bin" --cases "$cases" --seed "$seed" --dir "$work/s$seed" > "$work/s$seed.out" 2>&1 &
  pids+=($!)
done
failed=0
for ((i = 0; i < shards; i++)); do
  seed=$((first + i))
  if ! wait "${pids[$i]}"; then
    failed=1
    echo "seed $seed failed; its report:" >&2
    cat "$work/s$seed.out" >&2
  fi
done
[ $failed -eq 0 ] && { echo "all $shards x $cases cases passed"; rm -rf "$work"; }
exit $failed
