#!/bin/bash
# The test of -t of a final part whose chain ends in a context-mixing coder,
# with two archivers side by side (one after the other, same files):
#
#   cmroom.sh OLD_ARC NEW_ARC OUT.md DIR...
#
# Each packs DIR... with `a -t -di -mt2 -lc2000mb -ld1600mb` and the chain of
# the designed level's strongest final part, then again without -t (the
# packing alone). Prints, per archiver: wall and CPU seconds (user + system),
# the peak resident memory, the figure `--need` declares, whether the coder
# checked itself as it packed, and whether the data are the same bytes.
set -euo pipefail
old=$1 new=$2 out=$3
shift 3
chain=${CHAIN:-rep:512mb+precomp047:cn+mcm084:x7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bytes=$(du -cb "$@" | tail -1 | cut -f1)
{
    echo "# The test of -t of a context-mixing final part: the room small data leave"
    echo
    echo "Written by bench/codecs/cmroom.sh on $(date -u '+%Y-%m-%d %H:%M UTC') ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at the start)."
    echo "Input: $* ($bytes bytes). Every run: \`arc a [-t] -di -mx -r -ep1 -mt2 -lc2000mb -ld1600mb -m=$chain\`."
    echo "OLD: $old, NEW: $new. Seconds: wall / CPU (user + system); peak: the largest resident set; need: what \`--need\` declares for the run with -t."
    echo
    echo "| archiver | run | data bytes | wall / CPU, s | peak MiB | need MiB | coder checked itself |"
    echo "|---|---|---:|---:|---:|---:|---|"
} > "$out"
for who in OLD NEW; do
    arc=$old
    [ "$who" = NEW ] && arc=$new
    need=$("$arc" a --need -mx -r -t -ep1 -mt2 -lc2000mb -ld1600mb "-m=$chain" "$work/n.arc" "$@" | tail -1)
    for t in -t ""; do
        rm -f "$work/$who$t.arc"
        /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$arc" a -di -mx -r $t -ep1 -mt2 -lc2000mb -ld1600mb \
            "-m=$chain" "$work/$who$t.arc" "$@" > "$work/log" 2>&1
        read -r wall user sys peak < "$work/time"
        data=$(grep -m1 "block:" "$work/log" | sed 's/.*-> \([0-9]*\) bytes.*/\1/')
        checked=no
        grep -q "checked itself as it packed" "$work/log" && checked=yes
        [ -z "$t" ] && checked="—"
        printf '| %s | %s | %s | %.1f / %.1f | %d | %s | %s |\n' "$who" "${t:-no -t}" "$data" "$wall" \
            "$(echo "$user + $sys" | bc)" $((peak / 1024)) "$([ -n "$t" ] && echo $((need / 1048576)) || echo —)" \
            "$checked" >> "$out"
    done
done
# The part's record at the end holds its time: the coded bytes before it are compared.
data=$(grep -m1 "block:" "$work/log" | sed 's/.*-> \([0-9]*\) bytes.*/\1/')
same=no
cmp -s -n "$data" "$work/OLD-t.arc" "$work/NEW-t.arc" && same=yes
echo >> "$out"
echo "The first $data bytes (the block's coded size) of the archives of OLD -t and NEW -t are the same: $same." >> "$out"
cat "$out"
