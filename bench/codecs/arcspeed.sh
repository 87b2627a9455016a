#!/usr/bin/env bash
# What `arc a -t` costs before and after the test moved into the packing
# run (each chunk unpacked in memory as it is written) and PPMd went through
# pipes to 7zz: wall and processor time (user + system, outside programs
# included) of the same runs with the arc of the base commit and with the
# built one, on three sets of the small bench corpus (bench/corpus/small.list,
# files of Debian packages, laid out by bench/corpus/make-corpus.sh's list):
#   - text: its text files (C and C++ headers, Python, HTML, licences);
#   - exe: its ELF and PE programs and libraries;
#   - mixed: the whole small corpus (text, programs, pictures, packed files);
# with the chains the run tables use: the lzma trial, the text trial
# (dict+lzp+ppmd) and the program trial with zpaq, all behind the
# repetition filter, with the switches the program passes
# (-r -t -ep1 -di -lc2000mb -ld1600mb -mt2).
# Each set and chain is packed with and without -t by both arcs, three
# times in turn, the least time kept; the difference of -t and no -t is
# what the test costs. The part's data bytes are compared too (the record
# holds the time of packing), and every archive of the built arc is
# unpacked and compared with its input. The table is rewritten after each
# row.
#
#   [ARCSPEED_RUNS=N] [ARCSPEED_SETS="text exe mixed"] bench/codecs/arcspeed.sh [BUILD_DIR] [BASE_BUILD_DIR]
#
# BASE_BUILD_DIR (default BUILD_DIR-base) gets the base commit's arc built
# from `git archive` when it has none. Writes bench/results/arcspeed.md.
# Needs root for missing packages.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$here/build}")
base=$(realpath -m "${2:-$build-base}")
baseCommit=ab76369
arc=$build/bin/arc
[ -x "$arc" ] || { echo "no $arc: build the target arc first" >&2; exit 2; }

packages=(7zip zpaq time python3 git cmake g++ pkg-config)
# The corpus's own packages too.
while IFS=$'\t' read -r _ pkg _; do
  packages+=("$pkg")
done < <(grep -v '^#' "$here/bench/corpus/small.list" | cut -f1,2 | sort -u)
. "$here/bench/codecs/packages.sh"
need_packages "${packages[@]}"

if [ ! -x "$base/bin/arc" ]; then
  src=$base/src
  rm -rf "$src"
  mkdir -p "$src"
  git -C "$here" archive "$baseCommit" | tar -x -C "$src"
  cmake -S "$src" -B "$base" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$base" -j4 --target arc >/dev/null
fi
before=$base/bin/arc

work=$(mktemp -d "${TMPDIR:-/tmp}/arcspeed.XXXXXX")
trap 'rm -rf "$work"' EXIT
out=$here/bench/results/arcspeed.md

# The sets: the corpus files of some categories, flat, under their own names.
makeSet() {
  local set=$1 cats=$2
  mkdir -p "$work/$set"
  grep -v '^#' "$here/bench/corpus/small.list" | while IFS=$'\t' read -r cat _ path; do
    case " $cats " in *" $cat "*) ;; *) continue ;; esac
    [ -f "$path" ] || continue
    cp "$path" "$work/$set/$(printf '%s' "$path" | tr '/' '_')"
  done
}
makeSet text "text"
makeSet exe "elf pe"
makeSet mixed "text elf pe img packed"

GZ="dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:145:h23:d1mb+tempfile"
chains=(
  "lzma|rep:512mb+exe+delta+lzma:a1:bt4:mc0:lc3:lp0:pb2:d128mb:fb128"
  "ppmd|rep:512mb+$GZ+ppmd:mem512mb:o16"
  "zpaq|rep:512mb+exe2+delta+zpaq:\"m3 -t4\""
)

# timeRun ARC SET CHAIN ARCHIVE [-t]: one packing run; prints "wall cpu
# peakMB writtenMB" (written: what arc and its programs wrote to files,
# temporary ones included, as the kernel counts it).
timeRun() {
  local a=$1 set=$2 chain=$3 archive=$4 t=$work/time
  rm -f "$archive"
  (cd "$work" && /usr/bin/time -f '%e %U %S %M %O' -o "$t" "$a" a -r ${5:-} -ep1 -di -lc2000mb -ld1600mb \
    "-m=$chain" -mt2 "$archive" "$set/*" >/dev/null)
  awk '{printf "%.2f %.2f %d %.1f\n", $1, $2 + $3, $4 / 1024, $5 * 512 / 1048576}' "$t"
}

# best: of "wall cpu peakMB writtenMB" lines, the least wall and CPU time
# (the runs least disturbed by other work on the machine), the largest peak
# and the most written.
best() {
  local lines
  lines=$(cat)
  echo "$(cut -d' ' -f1 <<< "$lines" | sort -n | head -1) $(cut -d' ' -f2 <<< "$lines" | sort -n | head -1)" \
    "$(cut -d' ' -f3 <<< "$lines" | sort -n | tail -1) $(cut -d' ' -f4 <<< "$lines" | sort -n | tail -1)"
}

# The part's data (everything but the head, record and tail).
partData() {
  python3 -c '
import struct, sys
b = open(sys.argv[1], "rb").read()
n = struct.unpack("<Q", b[16:24])[0]
sys.stdout.buffer.write(b[40:40 + n])' "$1"
}

# The table of the rows so far; rewritten after every row, so that a run cut
# short still leaves what it measured.
writeTable() {
  {
    echo "# arc a -t: the test while packing, PPMd through pipes"
    echo
    echo "Produced by \`bench/codecs/arcspeed.sh\` on $(date -u +%Y-%m-%d), $(nproc) cores shared"
    echo "with other work (load average $(cut -d' ' -f1-3 /proc/loadavg) when this table was written): each figure"
    echo "is the least of $runs run(s), the four kinds of run taking turns. Times on a"
    echo "machine this busy vary by a third from run to run; the bytes written to files"
    echo "(temporary ones included, as the kernel counts them) do not."
    echo "Before: the arc of commit $baseCommit (the test a second pass over the written"
    echo "part after packing, PPMd and zpaq on temporary files); after: the built arc."
    echo "Switches: \`a -r [-t] -ep1 -di -lc2000mb -ld1600mb -mt2\`; CPU is user + system"
    echo "time of arc and the programs it starts; peak is the largest resident size of"
    echo "arc or one program it started, of the -t runs. \"test\" is the -t run less"
    echo "the run without -t: what the test costs. \"same data\": the part's data bytes"
    echo "of before and after are equal (the record holds the time of packing; ppmd"
    echo "and zpaq write their data a little differently now); \"-t keeps\": the"
    echo "built arc writes the same data with and without -t."
    echo
    echo "Chains: lzma \`${chains[0]#*|}\`; ppmd \`${chains[1]#*|}\`; zpaq \`${chains[2]#*|}\`."
    echo
    echo "| set | bytes | chain | -t wall before | -t wall after | after/before | -t CPU before | -t CPU after | after/before | test wall before | test wall after | test CPU before | test CPU after | peak MB before | peak MB after | -t MB written before | -t MB written after | test MB written before | test MB written after | archive before | archive after | same data | -t keeps |"
    echo "|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---|"
    # Fields: set size chain | oldT, newT, oldP, newP: wall cpu peak written | sizes same sameT
    awk '{ printf "| %s | %d | %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %d | %d | %.1f | %.1f | %.1f | %.1f | %d | %d | %s | %s |\n",
           $1, $2, $3, $4, $8, ($4 > 0 ? $8 / $4 : 0), $5, $9, ($5 > 0 ? $9 / $5 : 0),
           $4 - $12, $8 - $16, $5 - $13, $9 - $17, $6, $10, $7, $11, $7 - $15, $11 - $19, $20, $21, $22, $23 }' "$rows"
  } > "$out"
}

rows=$work/rows
: > "$rows"
runs=${ARCSPEED_RUNS:-3}
for set in ${ARCSPEED_SETS:-text exe mixed}; do
  size=$(find "$work/$set" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
  for entry in "${chains[@]}"; do
    name=${entry%%|*}
    chain=${entry#*|}
    # The four kinds of run take turns, so that a spell of load elsewhere
    # falls on all of them alike.
    : > "$work/oldT"; : > "$work/newT"; : > "$work/oldP"; : > "$work/newP"
    for ((i = 0; i < runs; ++i)); do
      timeRun "$before" "$set" "$chain" "$work/old.arc" -t >> "$work/oldT"
      timeRun "$arc" "$set" "$chain" "$work/new.arc" -t >> "$work/newT"
      timeRun "$before" "$set" "$chain" "$work/oldp.arc" >> "$work/oldP"
      timeRun "$arc" "$set" "$chain" "$work/newp.arc" >> "$work/newP"
    done
    rm -rf "$work/x"
    "$arc" x "$work/new.arc" "-dp$work/x" >/dev/null
    diff -r "$work/$set" "$work/x" >/dev/null || { echo "arcspeed: $set $name does not unpack to its input" >&2; exit 1; }
    if cmp -s <(partData "$work/old.arc") <(partData "$work/new.arc"); then same=yes; else same=no; fi
    if cmp -s <(partData "$work/newp.arc") <(partData "$work/new.arc"); then sameT=yes; else sameT=no; fi
    echo "$set $size $name $(best < "$work/oldT") $(best < "$work/newT") $(best < "$work/oldP") $(best < "$work/newP")" \
      "$(stat -c %s "$work/old.arc") $(stat -c %s "$work/new.arc") $same $sameT" >> "$rows"
    writeTable
  done
done

cat "$out"
