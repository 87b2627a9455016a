#!/usr/bin/env bash
# Compares res/arc with xz -9e and with 7-Zip's PPMd on the same real data
# taken from this machine (C headers as text, programs as executables), one
# run each, and shows the -lc memory bound holding (peak resident memory).
#
#   bench/arc/run.sh [BUILD_DIR] [MB_PER_SET]
#
# BUILD_DIR defaults to build-arc; MB_PER_SET (default 24) is the size of
# each data set. Needs xz, 7zz and /usr/bin/time.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build-arc}
mb=${2:-24}
arc=$build/bin/res/arc
[ -x "$arc" ] || { echo "no $arc: build the target res_arc first" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/arcbench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Copies files from a folder until the set holds about $mb megabytes.
fill() {
    local from=$1 to=$2 pattern=$3 limit=$((mb * 1024 * 1024)) total=0
    mkdir -p "$to"
    while IFS= read -r -d '' f; do
        local size
        size=$(stat -c %s "$f")
        [ "$size" -gt 0 ] || continue
        [ $((total + size)) -le "$limit" ] || continue
        local rel=${f#"$from"/}
        mkdir -p "$to/$(dirname "$rel")"
        cp "$f" "$to/$rel"
        total=$((total + size))
        [ "$total" -lt $((limit - 4096)) ] || break
    done < <(find "$from" -type f -name "$pattern" -print0 | sort -z)
}
fill /usr/include "$work/text" '*.h'
fill /usr/bin "$work/exe" '*'

# run NAME COMMAND...: prints seconds and peak memory (KB) of one run.
measure() {
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>&1 || echo "  (run failed: $*)" >&2
    cat "$work/time"
}

printf '%-6s %-34s %12s %8s %8s %9s %9s\n' set method bytes ratio time/xz seconds peak-MB
for set in text exe; do
    src=$work/$set
    in=$(du -sb "$src" | cut -f1)
    tar -C "$src" -cf "$work/$set.tar" .
    read -r xzt xzm < <(/usr/bin/time -f '%e %M' sh -c "xz -9e -T1 -c '$work/$set.tar' > '$work/$set.tar.xz'" 2>&1 >/dev/null | tail -1)
    xzs=$(stat -c %s "$work/$set.tar.xz")
    row() {  # label size seconds peakKB
        local ratio time
        ratio=$(awk -v a="$2" -v b="$xzs" 'BEGIN { printf "%.3f", a / b }')
        time=$(awk -v a="$3" -v b="$xzt" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
        printf '%-6s %-34s %12s %8s %8s %9s %9s\n' "$set" "$1" "$2" "$ratio" "$time" "$3" "$(( $4 / 1024 ))"
    }
    row "xz -9e (tar)" "$xzs" "$xzt" "$xzm"
    read -r t m < <(measure 7zz a -t7z -mmt1 -m0=PPMd:mem=192m:o=8 "$work/$set.7z" "$src")
    row "7-Zip PPMd o8 mem192m" "$(stat -c %s "$work/$set.7z")" "$t" "$m"
    for method in -mx "-m=rep:64mb+lzma:a1:bt4:d64mb:fb128" "-m=ppmd:o8:mem192mb" "-m=grzip:m1" "-m=rep:64mb+exe+delta+lzma:a1:bt4:d64mb:fb128"; do
        out=$work/$set-$RANDOM.arc
        read -r t m < <(measure "$arc" a -r -ep1 -lc1024mb -mt2 "$method" "$out" "$src/*")
        row "arc $method" "$(stat -c %s "$out")" "$t" "$m"
        rm -f "$out"
    done
    in_mb=$((in / 1048576))
    echo "$set: $in bytes in (${in_mb} MB)"
done

echo
echo "Memory bound of -lc (packing the executables with -mx and an lzma chain asking for a 1 GB dictionary):"
for lc in 32 64 128 256; do
    out=$work/lc$lc.arc
    read -r t m < <(measure "$arc" a -r -ep1 "-lc${lc}mb" "-ld${lc}mb" -m=lzma:a1:bt4:d1024mb "$out" "$work/exe/*")
    verdict=holds
    [ $((m / 1024)) -le "$lc" ] || verdict=EXCEEDED
    printf '  -lc%-4s peak %4d MB  %s   (%s bytes, %s s)\n' "${lc}mb" $((m / 1024)) "$verdict" "$(stat -c %s "$out")" "$t"
    read -r t m < <(measure "$arc" t "$out")
    printf '          unpacking peak %4d MB\n' $((m / 1024))
    rm -f "$out"
    read -r t m < <(measure "$arc" a -r -ep1 "-lc${lc}mb" "-ld${lc}mb" -m=rep:1024mb+exe+delta+lzma:a1:bt4:d1024mb "$out" "$work/exe/*")
    verdict=holds
    [ $((m / 1024)) -le "$lc" ] || verdict=EXCEEDED
    printf '  -lc%-4s peak %4d MB  %s   with rep+exe+delta+lzma (%s bytes, %s s)\n' "${lc}mb" $((m / 1024)) "$verdict" "$(stat -c %s "$out")" "$t"
    rm -f "$out"
done
