#!/usr/bin/env bash
# Whether two builds of res/arc write the same bytes with the
# context-mixing coder: every profile of the engine at several levels packs
# each of a set of small files, by OLD and by NEW, one thread each, under
# one fixed clock (the archive records its time of writing), and the two
# archives must be the same bytes; NEW then unpacks its archive (arc x) and
# the files must come back whole. A check to run after every change to the
# engine's speed, which must never change what it writes; it takes a few
# minutes, where bench/codecs/cmspeed.sh measures the speed on larger files.
# The files are made here (no package needed):
#   text:  the first 256 KB of the C headers under /usr/include, in name order;
#   py:    the first 256 KB of the Python modules under /usr/lib/python3*;
#   elf:   256 KB of the middle of this machine's libc.so.6;
#   ppm:   a 24-bit PPM, 160 x 120, of gradients with noise;
#   pgm:   an 8-bit PGM, 200 x 100;
#   bmp:   a 32-bit BMP, 64 x 48;
#   wav:   16-bit PCM, mono and stereo, tones with noise;
#   random: 64 KB of a fixed pseudo-random sequence; zeros: 128 KB;
#   small: files of 1, 2, 17 and 300 bytes, and an empty one.
# Usage: bench/codecs/cmsame.sh OLD_ARC NEW_ARC [JOBS] (JOBS runs at once,
# default 3). Prints one line per method that differs and a summary; exits 1
# when any archive differs or fails to unpack.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
[ $# -ge 2 ] || { echo "usage: $0 OLD_ARC NEW_ARC [JOBS]" >&2; exit 2; }
old=$(readlink -f "$1")
new=$(readlink -f "$2")
jobs=${3:-3}
for a in "$old" "$new"; do
  [ -x "$a" ] || { echo "not an executable: $a" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
c++ -O2 -shared -fPIC -o "$work/fixedclock.so" "$here/tests/support/fixedclock/fixedclock.cpp" -ldl

files=$work/files
mkdir -p "$files"
find /usr/include -type f -name '*.h' -print0 | sort -z | xargs -0 cat 2>/dev/null | head -c 262144 >"$files/text.txt" || true
find /usr/lib/python3* -name '*.py' -print0 2>/dev/null | sort -z | xargs -0 cat 2>/dev/null | head -c 262144 >"$files/py.txt" || true
libc=$(readlink -f /lib/x86_64-linux-gnu/libc.so.6)
tail -c +262145 "$libc" | head -c 262144 >"$files/libc.so" || true
python3 - "$files" <<'EOF'
import math, random, struct, sys
d = sys.argv[1]
rnd = random.Random(12345)
def noise(k):
    return rnd.randint(-k, k)
def clamp(v):
    return max(0, min(255, v))
w, h = 160, 120
px = bytearray()
for y in range(h):
    for x in range(w):
        px += bytes((clamp(x + noise(3)), clamp(y * 2 + noise(3)), clamp((x + y) // 2 + noise(6))))
open(d + "/pic.ppm", "wb").write(b"P6\n%d %d\n255\n" % (w, h) + px)
w, h = 200, 100
gray = bytes(clamp(int(128 + 100 * math.sin(x / 9.0) * math.cos(y / 7.0)) + noise(4)) for y in range(h) for x in range(w))
open(d + "/pic.pgm", "wb").write(b"P5\n%d %d\n255\n" % (w, h) + gray)
w, h = 64, 48
rows = b"".join(bytes((clamp(x * 4 + noise(2)), clamp(y * 5), clamp(x + y + noise(8)), 255)) for y in range(h) for x in range(w))
bmp = struct.pack("<2sIHHI", b"BM", 54 + len(rows), 0, 0, 54)
bmp += struct.pack("<IiiHHIIiiII", 40, w, h, 1, 32, 0, len(rows), 2835, 2835, 0, 0)
open(d + "/pic.bmp", "wb").write(bmp + rows)
def wav(name, channels, n):
    data = bytearray()
    for i in range(n):
        for c in range(channels):
            v = int(8000 * math.sin(i * (0.03 + 0.02 * c)) + 3000 * math.sin(i * 0.0021)) + noise(200)
            data += struct.pack("<h", max(-32768, min(32767, v)))
    head = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(data), b"WAVE", b"fmt ", 16, 1, channels, 22050,
                       22050 * 2 * channels, 2 * channels, 16, b"data", len(data))
    open(d + "/" + name, "wb").write(head + data)
wav("mono.wav", 1, 40000)
wav("stereo.wav", 2, 20000)
open(d + "/random.bin", "wb").write(bytes(rnd.getrandbits(8) for _ in range(65536)))
open(d + "/zeros.bin", "wb").write(bytes(131072))
for n in (0, 1, 2, 17, 300):
    open(d + "/small%d" % n, "wb").write(bytes((i * 7 + 65) & 255 for i in range(n)))
EOF

methods=(
  lpaq8:0 lpaq8:1 lpaq8:6
  mcm083:x3
  mcm084:f0 mcm084:f7 mcm084:m2 mcm084:m7 mcm084:h3 mcm084:h7 mcm084:x0 mcm084:x7
  paq8px159:0 paq8px159:3 fp8_v6:1 fp8_v6
  'kanzi23:"b 64k -e TPAQ -t None"' 'kanzi23:"b 4m -e TPAQX -t None"'
  'kanzi23:"b 4m -e CM -t BWTS"' 'kanzi23:"b 100k -e CM -t RLT+BWT"'
  delta:3+paq8px159:3 exe2+mcm084:x7
)

# One method over every file (the small ones in one archive): OLD and NEW
# pack, the archives are compared, NEW's is unpacked and compared with the
# files. Writes a line to $work/rows/N: "ok" or what went wrong.
one() {
  local n=$1 m=$2 d="$work/job$1" f base bad=""
  mkdir -p "$d"
  cd "$files"
  local groups=(text.txt py.txt libc.so pic.ppm pic.pgm pic.bmp mono.wav stereo.wav random.bin zeros.bin
    "small0 small1 small2 small17 small300")
  local g=0
  for f in "${groups[@]}"; do
    g=$((g + 1))
    # shellcheck disable=SC2086
    for b in old new; do
      local arc=$old
      [ $b = new ] && arc=$new
      LD_PRELOAD="$work/fixedclock.so" "$arc" a "-m=$m" -mt1 -ep1 "$d/$b$g.arc" $f >/dev/null 2>"$d/err" ||
        { bad+=" $b-fails($f: $(head -1 "$d/err"))"; continue 2; }
    done
    cmp -s "$d/old$g.arc" "$d/new$g.arc" || bad+=" differs($f)"
    mkdir -p "$d/x$g"
    if "$new" x "$d/new$g.arc" "-dp$d/x$g" -mt1 >/dev/null 2>"$d/err"; then
      for base in $f; do cmp -s "$base" "$d/x$g/$base" || bad+=" unpacks-wrong($base)"; done
    else
      bad+=" x-fails($f)"
    fi
    rm -rf "$d/old$g.arc" "$d/new$g.arc" "$d/x$g"
  done
  echo "$m${bad:- ok}" >"$work/rows/$(printf %03d "$n")"
  rm -rf "$d"
}

mkdir -p "$work/rows"
n=0
for m in "${methods[@]}"; do
  n=$((n + 1))
  one "$n" "$m" &
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
done
wait
cat "$work"/rows/* | grep -v ' ok$' || true
total=$(cat "$work"/rows/* | wc -l)
good=$(grep -c ' ok$' "$work"/rows/* /dev/null | awk -F: '{s += $2} END {print s}')
echo "cmsame: $good of $total methods wrote the same bytes with both builds and unpacked whole"
[ "$good" = "$total" ] && [ "$total" = "${#methods[@]}" ]
