#!/usr/bin/env bash
# What precomp047's intense scan gives against the plain one, on each
# folder of the bench corpus, with the archiver of this tree and with one
# built from the tree before:
#
#   bench/codecs/intense.sh OLD_ARC [BUILD_DIR] [CORPUS]
#
# CORPUS is a corpus folder made by bench/corpus/make-corpus.sh (default:
# bench/work/small/corpus, which `bench/run small` makes). Every folder is
# packed as one archive by precomp047:cn, by precomp047:cn:intense with
# OLD_ARC and by precomp047:cn:intense with this tree's arc, each followed
# by lzma (and, for the executables and the texts, by exe+delta+mcm084:x7
# and mcm084:x7, the chains the designed level keeps there), and each
# archive of this tree is checked with `arc t`. Writes
# bench/results/intense.md.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
old=$(realpath "${1:?usage: intense.sh OLD_ARC [BUILD_DIR] [CORPUS]}")
build=$(realpath "${2:-$here/build}")
corpus=$(realpath "${3:-$here/bench/work/small/corpus}")
arc=$build/bin/arc
[ -x "$arc" ] || { echo "no $arc: build the target arc first" >&2; exit 2; }
[ -x "$old" ] || { echo "no $old" >&2; exit 2; }
[ -d "$corpus" ] || { echo "no corpus $corpus: run bench/run small first" >&2; exit 2; }
out_md=$here/bench/results/intense.md
work=$(mktemp -d "${TMPDIR:-/tmp}/intense.XXXXXX")
trap 'rm -rf "$work"' EXIT

# size ARC METHOD FOLDER: the archive's size; with this tree's arc, also `arc t`.
size() {
  rm -f "$work/o.arc"
  (cd "$corpus" && "$1" a -mt2 -lc2000mb -ld1600mb "$work/o.arc" "-m=$2" -r -ep1 "$3" >/dev/null)
  if [ "$1" = "$arc" ]; then "$arc" t "$work/o.arc" >/dev/null; fi
  stat -c %s "$work/o.arc"
}

rows=()
for folder in $(ls "$corpus"); do
  backs=("lzma:a1:d64mb:fb128")
  case $folder in
    pe|elf) backs+=("exe+delta+mcm084:x7") ;;
    text|src) backs+=("mcm084:x7") ;;
  esac
  for back in "${backs[@]}"; do
    plain=$(size "$arc" "precomp047:cn+$back" "$folder")
    before=$(size "$old" "precomp047:cn:intense+$back" "$folder")
    after=$(size "$arc" "precomp047:cn:intense+$back" "$folder")
    rows+=("| $folder | $back | $plain | $before | $after | $(python3 -c "print(f'{$before/$plain:.3f} | {$after/$plain:.3f}')") |")
    echo "${rows[-1]}" >&2
  done
done

{
  echo "# precomp047 intense against plain, before and after this tree"
  echo
  echo "Each folder of the bench corpus ($corpus, $(du -sb "$corpus" | cut -f1) bytes on disk) packed as one archive by"
  echo "\`arc a -mt2 -lc2000mb -ld1600mb -m=precomp047:cn[:intense]+BACK\`: plain with this tree's arc, intense with"
  echo "\`$old\` (before) and with this tree's arc (after); every archive of this tree passed \`arc t\`."
  echo "Run $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores, load average $(cut -d' ' -f1 /proc/loadavg)."
  echo
  echo "| folder | after the stage | plain, bytes | intense before, bytes | intense after, bytes | before / plain | after / plain |"
  echo "|---|---|---:|---:|---:|---:|---:|"
  printf '%s\n' "${rows[@]}"
} > "$out_md"
echo "written: $out_md" >&2
