#!/usr/bin/env bash
# Every real stage of res/arc over the whole bench corpus: packs the corpus
# with each chain (testing the new archive with -t), unpacks it and compares
# every file byte for byte, beside 7zz a -mx9 on the same files. Writes
# bench/results/roundtrip.md.
#
#   bench/codecs/corpus-roundtrip.sh [small|full] [JOBS]
#   ROUNDTRIP_CHAINS="-m=lpaq8:6;-mx" ROUNDTRIP_OUT=FILE bench/codecs/...
#
# Needs a build (scripts/build.sh) for build/bin/arc; builds the corpus with
# bench/corpus/make-corpus.sh (as root: it installs the packages).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
variant=${1:-small}
jobs=${2:-4}
arc="$root/build/bin/arc"
[ -x "$arc" ] || { echo "build first: bash scripts/build.sh test" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
corpus="$work/corpus"
bash "$root/bench/corpus/make-corpus.sh" "$variant" "$corpus" >&2
bytes=$(find "$corpus" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')
commit=$(git -C "$root" rev-parse --short HEAD)

chains=(
  "-mx"
  "-m=lzma:a1:mc0:d64mb"
  "-m=exe2+lzma:a1:mc0:d64mb"
  "-m=precomp047:cn+lzma:a1:mc0:d64mb"
  "-m=mm+lzma:a1:mc0:d64mb"
  "-m=rep:64mb+lzma:a1:mc0:d64mb"
  "-m=srep393a+lzma:a1:mc0:d64mb"
  "-m=dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:145:h23:d1mb+ppmd:o16:mem192mb"
  "-m=grzip:m1"
  "-m=tta:m3"
  "-m=razor1037:64M"
  "-m=lpaq8:6"
  "-m=mcm084:x7"
  "-m=kanzi23:\"b 10m -e TPAQ -t None\""
  "-m=kanzi23:\"b 16m -e CM -t BWTS\""
  "-m=paq8px159:3"
  "-m=precomp047:cn+exe2+paq8px159:3"
)

# ROUNDTRIP_CHAINS (chains separated by ";") runs only those;
# ROUNDTRIP_OUT names the table (default bench/results/roundtrip.md).
if [ -n "${ROUNDTRIP_CHAINS:-}" ]; then
  IFS=';' read -r -a chains <<<"$ROUNDTRIP_CHAINS"
fi

run_one() {
  local i=$1 chain=$2
  local a="$work/$i.arc" out="$work/out$i" log="$work/$i.log"
  local t0 t1 t2 ok=yes
  t0=$(date +%s.%N)
  if ! "$arc" a -r -ep1 -t -mt2 -lc2000mb -ld1600mb "$chain" "$a" "$corpus/*" >"$log" 2>&1; then ok="NO (a)"; fi
  t1=$(date +%s.%N)
  if [ "$ok" = yes ] && ! "$arc" x "$a" -dp"$out" -mt2 -ld1600mb >>"$log" 2>&1; then ok="NO (x)"; fi
  t2=$(date +%s.%N)
  if [ "$ok" = yes ] && ! diff -r -q "$corpus" "$out" >>"$log" 2>&1; then ok="NO (differs)"; fi
  local size=0
  [ -f "$a" ] && size=$(stat -c %s "$a")
  printf '%s\t%s\t%s\t%.1f\t%.1f\t%s\n' "$i" "$chain" "$size" "$(echo "$t1 - $t0" | bc)" "$(echo "$t2 - $t1" | bc)" "$ok" >"$work/$i.row"
  rm -rf "$out"
}

t0=$(date +%s.%N)
(cd "$corpus" && 7zz a -mx9 "$work/ref.7z" . >/dev/null)
t1=$(date +%s.%N)
ref=$(stat -c %s "$work/ref.7z")
reftime=$(echo "$t1 - $t0" | bc)

i=0
for c in "${chains[@]}"; do
  i=$((i + 1))
  run_one "$i" "$c" &
  while [ "$(jobs -r | wc -l)" -ge "$jobs" ]; do sleep 1; done
done
wait

out=${ROUNDTRIP_OUT:-$root/bench/results/roundtrip.md}
{
  echo "# Every stage over the $variant bench corpus"
  echo
  echo "$(find "$corpus" -type f | wc -l) files, $bytes bytes; \`arc a -r -ep1 -t -mt2 -lc2000mb -ld1600mb CHAIN\`, then \`arc x\` and a byte-for-byte comparison of every file; $jobs runs at a time on $(nproc) cores (the times are wall seconds of each run while the others ran beside it). Checkout at commit $commit when the run began, $(date -u +%Y-%m-%d)."
  echo
  echo "| method | size, bytes | vs 7zz -mx9 | pack, s | unpack, s | round trip |"
  echo "|---|---:|---:|---:|---:|---|"
  printf '| 7zz a -mx9 | %s | +0.0%% | %.1f | | |\n' "$ref" "$reftime"
  for f in $(ls "$work"/*.row | sort -t/ -k4 -n); do
    IFS=$'\t' read -r n chain size tp tx ok <"$f"
    pct=$(echo "scale=4; ($size - $ref) * 100 / $ref" | bc)
    printf '| `%s` | %s | %+.1f%% | %s | %s | %s |\n' "$chain" "$size" "$pct" "$tp" "$tx" "$ok"
  done
} >"$out"
cat "$out"
for f in "$work"/*.row; do
  if ! grep -q $'\tyes$' "$f"; then
    n=$(cut -f1 "$f"); echo "failed: $(cut -f2 "$f")" >&2; tail -5 "$work/$n.log" >&2
  fi
done
