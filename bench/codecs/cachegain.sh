#!/usr/bin/env bash
# What the cache of chunk encodings (ARC_CACHE_DIR) saves, through the real
# archiver and the program:
#
#   bench/codecs/cachegain.sh [BUILD_DIR] [ZIP_FILES]   (default: build, 1)
#
# For each set of real files it packs, as the program does for one extension
# group, a trial `a -t -m=CHAIN` and the final `a --append -m=CHAIN` of the
# same files, then a trial of a second chain with the same first stages
# (rep+precomp047:cn): once without the cache, once with a fresh one (the
# trial fills it, the final pack and the second chain find it). The parts
# are compared (`arc l` less its time stamps, and the bytes); then
# the whole program (build/bin/zembrick-cli --preset 8) on a small zip, with
# the cache kept from writing (ARC_CACHE_LIMIT=0: every look-up a miss) and
# with it. Writes bench/results/cache.md. One run each on a shared machine:
# the times are indications. ZIP_FILES=0 leaves the program's run out.
#
# Sets (files of installed packages only):
#   hdr  the C++ library's headers /usr/include/c++/12/bits/stl_* (libstdc++-12-dev)
#   defl 30 gzip members of /usr/share/doc, PNG pictures of python-matplotlib-data,
#        4 jar files under /usr/share
#   elf  libstdc++.so.6
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
withZip=${2:-1}
arc=$build/bin/arc
[ -x "$arc" ] || { echo "no $arc: build the target arc first" >&2; exit 2; }
out=$here/bench/results/cache.md

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

copy() {
  local set=$1; shift
  mkdir -p "$work/$set"
  local n=0 f
  for f in "$@"; do
    [ -f "$f" ] || continue
    n=$((n + 1))
    cp -L "$f" "$work/$set/$n-$(basename "$f")"
  done
}
copy hdr /usr/include/c++/12/bits/stl_*
copy defl $(find /usr/share/doc -name '*.gz' -size +8k | sort | head -30) \
  /usr/share/matplotlib/mpl-data/images/*.png /usr/share/matplotlib/mpl-data/sample_data/*.png \
  $(find /usr/share -name '*.jar' -size +20k 2>/dev/null | sort | head -4)
copy elf /usr/lib/x86_64-linux-gnu/libstdc++.so.6

chainA="rep:512mb+precomp047:cn+mcm084:x7"
chainB="rep:512mb+precomp047:cn+lzma:a1:bt4:mc0:fb128:lc3:lp0:pb2:d64mb"
lim=(-lc1024mb -ld1024mb -mt2)

# secs CMD...: runs it (its output to $work/last.log), prints the wall time
# in seconds.
secs() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >"$work/last.log"
  t1=$(date +%s.%N)
  echo "$t0 $t1" | awk '{printf "%.1f", $2 - $1}'
}
# What the last run took from the cache (-di notes): whole chunks, chunks
# started after the first stages, tests skipped.
took() {
  echo "$(grep -c 'packed by the whole chain before' "$work/last.log")w/$(grep -c 'stages before' "$work/last.log")p/$(grep -c 'passed this test before' "$work/last.log")t"
}

# Parts alike: the listing less its time stamps, and the archives byte for
# byte but for the time the part was written (8 bytes of the record, which
# ARC_PLAIN_RECORD leaves unpacked, and the record's CRC-32 in the tail).
export ARC_PLAIN_RECORD=1
same() {
  local a=$1 b=$2
  local parts
  parts=$("$arc" l "$a" | grep -c '^Part ')
  if [ "$("$arc" l "$a" | sed 's/written [0-9-]* [0-9:]*//')" = "$("$arc" l "$b" | sed 's/written [0-9-]* [0-9:]*//')" ] &&
    [ "$(stat -c %s "$a")" = "$(stat -c %s "$b")" ] && [ "$(cmp -l "$a" "$b" | wc -l)" -le $((12 * parts)) ]; then
    echo same
  else
    echo DIFFERENT
  fi
}

rows=()
for set in hdr defl elf; do
  size=$(du -sb "$work/$set" | cut -f1)
  d=$work/run-$set
  mkdir -p "$d"
  pack() { # ARCHIVE CHAIN SWITCHES...
    local a=$1 c=$2; shift 2
    "$arc" a "$@" -di "${lim[@]}" -m="$c" -ep1 -r "$a" "$work/$set/*"
  }
  # Without the cache.
  tA0=$(secs pack "$d/trial0.arc" "$chainA" -t)
  "$arc" a -m=lzma -ep1 "$d/final0.arc" "$work/hdr/1-"* >/dev/null
  fA0=$(secs pack "$d/final0.arc" "$chainA" --append)
  tB0=$(secs pack "$d/trialB0.arc" "$chainB" -t)
  # With a fresh cache: the trial fills it.
  export ARC_CACHE_DIR=$d/cache
  tA1=$(secs pack "$d/trial1.arc" "$chainA" -t)
  "$arc" a -m=lzma -ep1 "$d/final1.arc" "$work/hdr/1-"* >/dev/null
  fA1=$(secs pack "$d/final1.arc" "$chainA" --append)
  fA1="$fA1 ($(took))"
  tB1=$(secs pack "$d/trialB1.arc" "$chainB" -t)
  tB1="$tB1 ($(took))"
  tA2=$(secs pack "$d/trial2.arc" "$chainA" -t)
  tA2="$tA2 ($(took))"
  cacheMb=$(du -sm "$d/cache" | cut -f1)
  unset ARC_CACHE_DIR
  ok="$(same "$d/trial0.arc" "$d/trial1.arc") $(same "$d/final0.arc" "$d/final1.arc") $(same "$d/trialB0.arc" "$d/trialB1.arc") $(same "$d/trial0.arc" "$d/trial2.arc")"
  rows+=("| $set | $((size / 1024)) | $tA0 / $tA1 | $fA0 / $fA1 | $tB0 / $tB1 | $tA2 | $cacheMb | $ok |")
  echo "${rows[-1]}" >&2
  rm -rf "$d"
done

zipRow=""
if [ "$withZip" = 1 ] && [ -x "$build/bin/zembrick-cli" ]; then
  z=$work/zip
  mkdir -p "$z/in"
  cp "$work"/hdr/*stl_* "$z/in/"
  cp "$work"/defl/*.png "$z/in/" 2>/dev/null || true
  (cd "$z/in" && python3 -c 'import zipfile,os,sys
with zipfile.ZipFile("../small.zip","w",zipfile.ZIP_DEFLATED) as f:
    [f.write(n) for n in sorted(os.listdir("."))]')
  zsize=$(stat -c %s "$z/small.zip")
  cp "$z/small.zip" "$z/a.zip"
  cp "$z/small.zip" "$z/b.zip"
  wOff=$(ARC_CACHE_LIMIT=0 secs "$build/bin/zembrick-cli" --preset 8 "$z/a.zip")
  wOn=$(secs "$build/bin/zembrick-cli" --preset 8 "$z/b.zip")
  rOff=$(stat -c %s "$z/a_optimized.arc" 2>/dev/null || echo none)
  rOn=$(stat -c %s "$z/b_optimized.arc" 2>/dev/null || echo none)
  # The item's cache folder goes with its other temporary files.
  left=$(find "$build/bin/res" -maxdepth 1 -name '*_cache' | wc -l)
  zipRow="| small.zip, $((zsize / 1024)) KB ($(ls "$z/in" | wc -l) files) | $wOff | $wOn | $rOff | $rOn | $left |"
  echo "$zipRow" >&2
fi

{
  echo "# The cache of chunk encodings"
  echo
  echo "\`bench/codecs/cachegain.sh\` on $(date -u +%Y-%m-%d), $(nproc) cores (shared with other work:"
  echo "the times are indications). Chain A \`$chainA\`, chain B \`$chainB\`, \`${lim[*]}\`."
  echo "Seconds of wall time, without / with the cache; \"with\" for the trial is a cold cache"
  echo "(hashing and storing on top), for the final pack and for chain B a warm one."
  echo "\"again\": the trial of A once more, warm (whole chunks taken, their test skipped)."
  echo "In brackets what the run took from the cache: whole chunks (w), chunks started after the"
  echo "first stages (p), chunk tests skipped (t). The last column compares each part (trial A,"
  echo "final A, trial B, trial A again) with the one packed without the cache."
  echo
  echo "| set | KB | trial A | final A (--append) | trial B (same first stages) | trial A again | cache MB | parts |"
  echo "|---|---|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
  if [ -n "$zipRow" ]; then
    echo
    echo "The whole program, \`zembrick-cli --preset 8\`, on a zip of C++ headers and PNG pictures;"
    echo "\"off\": ARC_CACHE_LIMIT=0 (every look-up a miss, nothing written), \"on\": the default."
    echo
    echo "| item | off, s | on, s | result bytes off | result bytes on | cache folders left |"
    echo "|---|---|---|---|---|---|"
    echo "$zipRow"
  fi
} >"$out"
echo "wrote $out" >&2
