#!/usr/bin/env bash
# Builds a benchmark corpus from real files of a Debian 12 machine.
#
#   bench/corpus/make-corpus.sh small|full DEST
#
# Installs (as root, with apt-get) the packages that bring the files of
# bench/corpus/<variant>.list, copies each file to DEST/<category>/<its path>,
# makes the list's derived files (derive.py: pictures as PPM/PGM/BMP, sound
# as WAV, documents, nested archives) in DEST/<category>/, and checks every
# file against bench/corpus/<variant>.sha256. A missing file
# or a checksum that differs stops the script with a message: the benchmark
# then would not measure the bytes the committed figures were measured on.
#
#   bench/corpus/make-corpus.sh --write-checksums small|full
#
# rewrites the checksum file from this machine (only when the list changed).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

write=0
if [ "${1:-}" = "--write-checksums" ]; then
  write=1
  shift
fi
variant=${1:-}
case "$variant" in
  small|full) ;;
  *) echo "usage: $0 [--write-checksums] small|full [DEST]" >&2; exit 2 ;;
esac
list="$here/$variant.list"
sums="$here/$variant.sha256"
if [ $write = 1 ]; then
  dest=$(mktemp -d)
  trap 'rm -rf "$dest"' EXIT
else
  dest=${2:?usage: $0 small|full DEST}
fi

# The packages that bring the files.
mapfile -t packages < <(grep -v '^#' "$list" | cut -f2 | tr ',' '\n' | sort -u)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "make-corpus: these packages are needed (run as root to install them): ${missing[*]}" >&2
    exit 1
  fi
  echo "make-corpus: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Copy: a fresh folder every time, so nothing stale is measured.
rm -rf "$dest"
mkdir -p "$dest"
# One process copies them all (a cp per file is minutes on a busy machine).
/usr/bin/python3 - "$list" "$dest" <<'PY'
import os, shutil, sys
listing, dest = sys.argv[1:]
lost = 0
with open(listing) as f:
    for line in f:
        cols = line.rstrip("\n").split("\t")
        if len(cols) < 3 or cols[0].startswith("#") or (len(cols) > 3 and cols[3]):
            continue  # comments, and the derived files made below
        category, package, path = cols[:3]
        if not os.path.isfile(path):
            print(f"make-corpus: MISSING {path} (package {package})", file=sys.stderr)
            lost += 1
            continue
        target = os.path.join(dest, category + path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(path, target)
if lost:
    sys.exit(f"make-corpus: FAILED: {lost} listed files are missing")
PY
/usr/bin/python3 "$here/derive.py" "$list" "$dest"
find "$dest" -type f -exec chmod 644 {} + -exec touch -d '2020-01-01 00:00:00 UTC' {} +
# Folders get one fixed time too, so the archives made from them repeat.
find "$dest" -type d -exec touch -d '2020-01-01 00:00:00 UTC' {} +

if [ $write = 1 ]; then
  (cd "$dest" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | xargs -d '\n' sha256sum) > "$sums"
  echo "make-corpus: wrote $sums ($(wc -l < "$sums") files)" >&2
  exit 0
fi

if [ ! -f "$sums" ]; then
  echo "make-corpus: FAILED: no checksum file $sums" >&2
  exit 1
fi
# Every listed checksum must match, and no file may be there that is not listed.
if ! (cd "$dest" && sha256sum --quiet --strict -c "$sums"); then
  echo "make-corpus: FAILED: the corpus differs from $sums (other package versions?)" >&2
  exit 1
fi
have=$(cd "$dest" && find . -type f | wc -l)
want=$(wc -l < "$sums")
if [ "$have" != "$want" ]; then
  echo "make-corpus: FAILED: $have files copied, $want listed in $sums" >&2
  exit 1
fi
# The files' own sizes (du would add the folders' blocks).
bytes=$(find "$dest" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
echo "make-corpus: $variant corpus in $dest: $have files, $bytes bytes, checksums match" >&2
