#!/usr/bin/env bash
# The text stages and the repetition filter against what they are meant to
# beat, side by side in one run of the built arc, on real files of Debian
# packages:
#   - 4 MB of C headers from /usr/include (libc6-dev, linux-libc-dev,
#     libstdc++-12-dev, qt6-base-dev): dict+lzp+ppmd:o16 against ppmd:o16
#     (goal: at most 0.99 of it);
#   - logs: the test logs of openjdk-17-jre-headless and of gdb as Debian
#     ships them, and a generated web and system log (genlog.py, fixed
#     seed): lzp+ppmd against ppmd (goal: at most 0.90);
#   - the doubled-files check of bench.py: the files of 64 KB and more of
#     the full corpus (bench/corpus/make-corpus.sh), each present twice, as
#     bench.py lays them and with every twin one whole copy away: rep+lzma
#     against lzma alone (goal: at most 0.52), and srep393a+lzma.
# 7-Zip's PPMd (7zz) and xz -9e stand beside as outside peers. Every archive
# is unpacked and compared with its input.
#
#   bench/codecs/textstages.sh [BUILD_DIR] [--doubled=both|far|none]
#
# The doubled-file runs of one layout go side by side (three processes).
# Writes bench/results/textstages.md. Needs root for missing packages.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
layouts="doubled doubled-far"
case "${2:-}" in
  --doubled=far) layouts="doubled-far" ;;
  --doubled=none) layouts="" ;;
  --doubled=both | "") ;;
  *) echo "usage: $0 [BUILD_DIR] [--doubled=both|far|none]" >&2; exit 2 ;;
esac
arc=$build/bin/arc
[ -x "$arc" ] || { echo "no $arc: build the target arc first" >&2; exit 2; }

packages=(libc6-dev linux-libc-dev libstdc++-12-dev qt6-base-dev openjdk-17-jre-headless gdb 7zip xz-utils time python3)
. "$here/bench/codecs/packages.sh"
need_packages "${packages[@]}"

work=$(mktemp -d "${TMPDIR:-/tmp}/textstages.XXXXXX")
trap 'rm -rf "$work"' EXIT
out=$here/bench/results/textstages.md
rows=$work/rows

# Data sets, each a folder.
mkdir -p "$work/headers" "$work/jdklogs" "$work/gdblog" "$work/genlog"
total=0
while IFS= read -r -d '' f; do
  size=$(stat -c %s "$f")
  [ $((total + size)) -le $((4 << 20)) ] || continue
  rel=${f#/usr/include/}
  mkdir -p "$work/headers/$(dirname "$rel")"
  cp "$f" "$work/headers/$rel"
  total=$((total + size))
  [ "$total" -lt $(((4 << 20) - 4096)) ] || break
done < <(find /usr/include -type f -name '*.h' -print0 | LC_ALL=C sort -z)
for f in /usr/share/doc/openjdk-17-jre-headless/test-amd64/*.log.gz; do
  zcat "$f" > "$work/jdklogs/$(basename "$f" .gz)"
done
zcat /usr/share/doc/gdb/check.log.gz > "$work/gdblog/check.log"
python3 "$here/bench/codecs/genlog.py" "$work/genlog/server" $((8 << 20))

# run SET METHOD [TAG]: packs SET with -m=METHOD, checks the unpacked tree,
# appends "set method bytes seconds peakKB" to the rows (TAG keeps runs that
# go side by side apart).
run() {
  local set=$1 method=$2 tag=${3:-0}
  local a=$work/out$tag.arc x=$work/x$tag t=$work/time$tag
  rm -rf "$a" "$x"
  /usr/bin/time -f '%e %M' -o "$t" "$arc" a "$a" "-m=$method" -r -ep1 -mt1 "$work/$set/*" >/dev/null
  "$arc" x "$a" "-dp$x" >/dev/null
  diff -r "$work/$set" "$x" >/dev/null || { echo "textstages: $set $method does not unpack to its input" >&2; exit 1; }
  read -r secs peak < "$t"
  echo "$set $method $(stat -c %s "$a") $secs $peak" >> "$rows"
  echo "$set $method $(stat -c %s "$a") ${secs}s" >&2
  rm -rf "$a" "$x"
}
# peer SET NAME COMMAND...: an outside program on the tar of SET (in.tar),
# writing peer.out.
peer() {
  local set=$1 name=$2
  shift 2
  tar -C "$work/$set" -cf "$work/in.tar" .
  rm -f "$work/peer.out" "$work/peer.7z"
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>&1
  read -r secs peak < "$work/time"
  echo "$set $name $(stat -c %s "$work/peer.out") $secs $peak" >> "$rows"
}
: > "$rows"

for m in ppmd:o16 dict+ppmd:o16 lzp+ppmd:o16 dict+lzp+ppmd:o16 \
         dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:145:h23:d1mb+ppmd:o16; do
  run headers "$m"
done
for set in jdklogs gdblog genlog; do
  for m in ppmd lzp+ppmd ppmd:o16 lzp+ppmd:o16; do
    run "$set" "$m"
  done
done
for set in headers jdklogs gdblog genlog; do
  peer "$set" "7zz PPMd o16" sh -c "7zz a -t7z -mmt1 -m0=PPMd:o16:mem=192m '$work/peer.7z' '$work/in.tar' && mv '$work/peer.7z' '$work/peer.out'"
  peer "$set" "xz -9e" sh -c "xz -9e -T1 -c '$work/in.tar' > '$work/peer.out'"
done

if [ -n "$layouts" ]; then
  corpus=$work/corpus
  bash "$here/bench/corpus/make-corpus.sh" full "$corpus" >&2
  # doubled: as bench.py lays the twins down (first/NNNN_NAME,
  # second/NNNN_NAME). arc orders a block's files by extension, then name,
  # so there each twin follows its file within the extension's group, at
  # most that group's size away (30 MiB here), where LZMA finds it itself.
  # doubled-far: the second copies carry the extension ".~2", which sorts
  # after every other, and are numbered in the order arc packs the first
  # copies: every twin lies one whole copy (about 137 MiB) away, beyond
  # LZMA's dictionary.
  python3 - "$corpus" "$work" <<'PY'
import os, shutil, sys
corpus, work = sys.argv[1], sys.argv[2]
big = sorted(os.path.join(d, f) for d, _, fs in os.walk(corpus) for f in fs
             if os.path.getsize(os.path.join(d, f)) >= 64 * 1024)
def ext(name):
    dot = name.rfind(".")
    return "" if dot < 0 or dot < name.rfind("/") else name[dot:].lower()
firsts = []
for i, p in enumerate(big):
    name = f"first/{i:04d}_{os.path.basename(p)}"
    firsts.append((ext(name).encode(), name.encode(), p))
    for layout in ("doubled", "doubled-far"):
        dest = os.path.join(work, layout, name)
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        shutil.copy(p, dest)
    dest = os.path.join(work, "doubled", f"second/{i:04d}_{os.path.basename(p)}")
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    shutil.copy(p, dest)
for rank, (_, _, p) in enumerate(sorted(firsts)):
    dest = os.path.join(work, "doubled-far", f"second/{rank:04d}_{os.path.basename(p)}.~2")
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    shutil.copy(p, dest)
PY
  rm -rf "$corpus"
  # The window's default dictionaries, as bench.py's check uses them.
  for set in $layouts; do
    tag=0
    for m in lzma:a1:d128mb:fb128 rep:512mb+lzma:a1:d128mb:fb128 srep393a+lzma:a1:d128mb:fb128; do
      tag=$((tag + 1))
      run "$set" "$m" "$tag" &
    done
    wait
  done
fi

python3 - "$rows" "$out" "$work" <<'PY'
import os, sys
rows = [l.split(" ") for l in open(sys.argv[1]).read().splitlines()]
work = sys.argv[3]
def size_of(folder):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(os.path.join(work, folder)) for f in fs)
sizes = {}
table = {}
for r in rows:
    name, method, size, secs, peak = r[0], " ".join(r[1:-3]), int(r[-3]), float(r[-2]), int(r[-1])
    table[(name, method)] = (size, secs, peak)
    sizes.setdefault(name, None)
goals = {  # set: (method, base, at most)
    "headers": [("dict+lzp+ppmd:o16", "ppmd:o16", 0.99)],
    "jdklogs": [("lzp+ppmd", "ppmd", 0.90)],
    "gdblog": [("lzp+ppmd", "ppmd", 0.90)],
    "genlog": [("lzp+ppmd", "ppmd", 0.90)],
    "doubled": [("rep:512mb+lzma:a1:d128mb:fb128", "lzma:a1:d128mb:fb128", 0.52),
                ("srep393a+lzma:a1:d128mb:fb128", "lzma:a1:d128mb:fb128", 0.52)],
    "doubled-far": [("rep:512mb+lzma:a1:d128mb:fb128", "lzma:a1:d128mb:fb128", 0.52),
                    ("srep393a+lzma:a1:d128mb:fb128", "lzma:a1:d128mb:fb128", 0.52)],
}
titles = {
    "headers": "4 MB of C headers (/usr/include)",
    "jdklogs": "openjdk-17-jre-headless test logs",
    "gdblog": "gdb test log (check.log)",
    "genlog": "generated web and system log (genlog.py)",
    "doubled": "doubled files of the full corpus as bench.py lays them (twins within an extension group)",
    "doubled-far": "doubled files of the full corpus, every twin one copy apart",
}
lines = ["# Text stages and repetition filter", "",
         "Written by `bench/codecs/textstages.sh`: the built `arc` (`-mt1`) and outside peers on the tar of "
         "each set; every archive unpacked and compared.", "",
         "## Goals", "", "| set | method | against | ratio | goal | |", "|---|---|---|---|---|---|"]
for name, gs in goals.items():
    for m, b, g in gs:
        if (name, m) in table and (name, b) in table:
            ratio = table[(name, m)][0] / table[(name, b)][0]
            lines.append(f"| {titles[name]} | `{m}` | `{b}` | {ratio:.3f} | ≤ {g} | {'met' if ratio <= g else 'missed'} |")
lines += ["", "## All runs", "", "| set | input bytes | method | bytes | seconds | peak MB |", "|---|---|---|---|---|---|"]
for name in sizes:
    total = size_of(name) if os.path.isdir(os.path.join(work, name)) else 0
    for (n, m), (s, secs, peak) in table.items():
        if n == name:
            lines.append(f"| {titles[name]} | {total:,} | `{m}` | {s:,} | {secs:.1f} | {peak / 1024:.0f} |")
open(sys.argv[2], "w").write("\n".join(lines) + "\n")
print("\n".join(lines))
PY
