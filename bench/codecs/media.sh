#!/usr/bin/env bash
# The sound, picture and program stages against their peers, side by side in
# one run on real files from Debian packages, written to
# bench/results/media.md:
#   mm+lzma against lzma alone: 24-bit photo BMPs (the photos of
#     python3-skimage's data, converted by imagemagick) and 16-bit WAV (the
#     sounds of sound-theme-freedesktop decoded by sox, and sound-icons);
#   tta:m3 against flac -8 (with and without its default 8 KB of padding
#     per file) and 7zz a -mx9 on the same WAV files;
#   razor1037:64M against 7zz a -mx9 on ELF libraries (libstdc++6,
#     libQt6Core from qt6-base-dev's dependencies) and DLLs (the MinGW-w64
#     runtime of gcc-mingw-w64-x86-64-win32-runtime, zlib of libz-mingw-w64),
#     with the unpacking speed of each.
# Packages that are only looked at (python3-skimage, the MinGW runtime) are
# fetched with apt-get download and unpacked into the work folder, not
# installed.
#
#   bench/codecs/media.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
arc=$build/bin/res/arc
[ -x "$arc" ] || arc=$build/bin/arc
[ -x "$arc" ] || { echo "no arc in $build: build the target res_arc first" >&2; exit 2; }
out_md=$here/bench/results/media.md

need=(sox flac 7zip xz-utils imagemagick sound-theme-freedesktop sound-icons time libstdc++6 libqt6core6)
. "$here/bench/codecs/packages.sh"
need_packages "${need[@]}"

work=$(mktemp -d "${TMPDIR:-/tmp}/mediabench.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work" # apt-get download writes here as its own user
(cd "$work" && apt-get download python3-skimage gcc-mingw-w64-x86-64-win32-runtime libz-mingw-w64 >/dev/null)
for d in "$work"/*.deb; do dpkg-deb -x "$d" "$work/pkg"; done

load_start=$(cut -d' ' -f1 /proc/loadavg)

# Inputs.
mkdir -p "$work/photo" "$work/wav" "$work/elf" "$work/dll"
skdata=$(find "$work/pkg" -type d -path '*skimage/data' | head -1)
for f in astronaut coffee chelsea motorcycle_left; do
    convert "$skdata/$f.png" -type TrueColor "BMP3:$work/photo/$f.bmp"
done
for f in /usr/share/sounds/freedesktop/stereo/*.oga; do
    sox "$f" -b 16 "$work/wav/$(basename "$f" .oga).wav"
done
find /usr/share/sounds/sound-icons -maxdepth 1 -type f -name '*.wav' -exec cp {} "$work/wav/" \;
cp -L /usr/lib/x86_64-linux-gnu/libstdc++.so.6 "$work/elf/"
cp -L /usr/lib/x86_64-linux-gnu/libQt6Core.so.6 "$work/elf/"
for f in libgomp-1.dll libstdc++-6.dll; do
    cp "$(find "$work/pkg" -path '*12-win32*' -name "$f" | head -1)" "$work/dll/"
done
cp "$(find "$work/pkg" -path '*x86_64-w64-mingw32/lib/zlib1.dll' | head -1)" "$work/dll/"

# seconds of one run (the command's output thrown away): wall time; the
# processor time (user + system) goes to $work/cpu.
seconds() {
    /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" >/dev/null 2>&1 || { echo "run failed: $*" >&2; exit 1; }
    awk '{ print $2 + $3 > "'"$work/cpu"'"; print $1 }' "$work/time"
}
bytes_of() { du -cb "$@" | tail -1 | cut -f1; }

# arc_run CHAIN FILES...: packs, unpacks, compares; sets size, pack, unpack.
arc_run() {
    local chain=$1
    shift
    rm -rf "$work/a.arc" "$work/x"
    pack=$(seconds "$arc" a -ep1 -lc2000mb -ld1600mb "-m=$chain" "$work/a.arc" "$@")
    unpack=$(seconds "$arc" x "$work/a.arc" "-dp$work/x")
    unpack_cpu=$(cat "$work/cpu")
    for f in "$@"; do cmp -s "$f" "$work/x/$(basename "$f")" || { echo "round trip failed: $chain $f" >&2; exit 1; }; done
    size=$(stat -c %s "$work/a.arc")
}
sevenz() {
    rm -rf "$work/a.7z" "$work/x7"
    pack=$(seconds 7zz a -mx9 "$work/a.7z" "$@")
    size=$(stat -c %s "$work/a.7z")
    unpack=$(seconds 7zz x "-o$work/x7" -y "$work/a.7z")
    unpack_cpu=$(cat "$work/cpu")
}

rows=()
row() { rows+=("| $1 | $2 | $3 | $4 | $5 | $6 | $7 | ${8:-} |"); }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
speed() { awk -v n="$1" -v t="$2" 'BEGIN { if (t > 0) printf "%.0f", n / t / 1048576; else print "-" }'; }

# mm+lzma against lzma: each photo, then the WAV set.
goal_rows=()
mm_pair() {  # label goal files...
    local label=$1 goal=$2
    shift 2
    local in
    in=$(bytes_of "$@")
    arc_run lzma "$@"
    local lz=$size lzp=$pack
    arc_run mm+lzma "$@"
    row "$label" "$in" "lzma" "$lz" "" "$lzp" ""
    row "$label" "$in" "mm+lzma" "$size" "$(ratio "$size" "$lz") of lzma (goal ≤ $goal)" "$pack" "$(speed "$in" "$unpack")" "$(speed "$in" "$unpack_cpu")"
    goal_rows+=("| mm+lzma ≤ $goal × lzma, $label | $(ratio "$size" "$lz") | $(awk -v a="$size" -v b="$lz" -v g="$goal" 'BEGIN { print (a <= g * b) ? "met" : "missed" }') |")
}
for f in "$work"/photo/*.bmp; do mm_pair "photo $(basename "$f")" 0.82 "$f"; done
mm_pair "photos, all four" 0.82 "$work"/photo/*.bmp
mm_pair "16-bit WAV set ($(ls "$work/wav" | wc -l) files)" 0.90 "$work"/wav/*.wav

# tta against flac -8 and 7zz.
wavs=("$work"/wav/*.wav)
in=$(bytes_of "${wavs[@]}")
mkdir -p "$work/flac" "$work/flacnp"
flacp=$(seconds flac -8 -s -f --output-prefix="$work/flac/" "${wavs[@]}")
flac8=$(bytes_of "$work"/flac/*.flac)
flacnpp=$(seconds flac -8 -s -f --no-padding --output-prefix="$work/flacnp/" "${wavs[@]}")
flacnp=$(bytes_of "$work"/flacnp/*.flac)
sevenz "${wavs[@]}"
sz=$size szp=$pack
label="16-bit WAV set (${#wavs[@]} files)"
row "$label" "$in" "flac -8 (files)" "$flac8" "" "$flacp" ""
row "$label" "$in" "flac -8 --no-padding (files)" "$flacnp" "" "$flacnpp" ""
row "$label" "$in" "7zz a -mx9" "$sz" "" "$szp" "$(speed "$in" "$unpack")" "$(speed "$in" "$unpack_cpu")"
arc_run tta:m3 "${wavs[@]}"
row "$label" "$in" "tta:m3" "$size" "$(ratio "$size" "$flac8") of flac -8, $(ratio "$size" "$flacnp") without padding, $(ratio "$size" "$sz") of 7zz" "$pack" "$(speed "$in" "$unpack")" "$(speed "$in" "$unpack_cpu")"
goal_rows+=("| tta ≤ 1.03 × flac -8 | $(ratio "$size" "$flac8") ($(ratio "$size" "$flacnp") against flac -8 --no-padding) | $(awk -v a="$size" -v b="$flacnp" 'BEGIN { print (a <= 1.03 * b) ? "met" : "missed" }') |")
goal_rows+=("| tta ≤ 0.85 × 7zz a -mx9 | $(ratio "$size" "$sz") | $(awk -v a="$size" -v b="$sz" 'BEGIN { print (a <= 0.85 * b) ? "met" : "missed" }') |")

# razor against 7zz, file by file.
for f in "$work"/elf/* "$work"/dll/*; do
    in=$(stat -c %s "$f")
    sevenz "$f"
    label="$(basename "$f")"
    row "$label" "$in" "7zz a -mx9" "$size" "" "$pack" "$(speed "$in" "$unpack")" "$(speed "$in" "$unpack_cpu")"
    sz=$size
    arc_run razor1037:64M "$f"
    row "$label" "$in" "razor1037:64M" "$size" "$(ratio "$size" "$sz") of 7zz" "$pack" "$(speed "$in" "$unpack")" "$(speed "$in" "$unpack_cpu")"
    goal_rows+=("| razor ≤ 7zz a -mx9, $label | $(ratio "$size" "$sz") | $(awk -v a="$size" -v b="$sz" 'BEGIN { print (a <= b) ? "met" : "missed" }') |")
done
# Unpacking speed on all the programs at once (one archive).
progs=("$work"/elf/* "$work"/dll/*)
in=$(bytes_of "${progs[@]}")
sevenz "${progs[@]}"
row "all ${#progs[@]} programs" "$in" "7zz a -mx9" "$size" "" "$pack" "$(speed "$in" "$unpack")" "$(speed "$in" "$unpack_cpu")"
sz=$size sz_cpu=$unpack_cpu
arc_run razor1037:64M "${progs[@]}"
row "all ${#progs[@]} programs" "$in" "razor1037:64M" "$size" "$(ratio "$size" "$sz") of 7zz" "$pack" "$(speed "$in" "$unpack")" "$(speed "$in" "$unpack_cpu")"
# The same machine's liblzma, for scale: xz -d of the programs joined.
cat "${progs[@]}" >"$work/progs.bin"
xz -9e -T1 -k -c "$work/progs.bin" >"$work/progs.xz"
seconds xz -d -c "$work/progs.xz" >/dev/null
xz_cpu=$(cat "$work/cpu")
row "all ${#progs[@]} programs, joined" "$in" "xz -9e (reference: xz -d)" "$(stat -c %s "$work/progs.xz")" "" "" "" "$(speed "$in" "$xz_cpu")"
goal_rows+=("| razor unpacks ≥ 50 MB/s (all programs, one archive; processor time) | $(speed "$in" "$unpack_cpu") MB/s ($(speed "$in" "$unpack") by the clock); on the same machine then 7zz x $(speed "$in" "$sz_cpu"), xz -d $(speed "$in" "$xz_cpu") | $(awk -v n="$in" -v t="$unpack_cpu" 'BEGIN { print (t > 0 && n / t / 1048576 >= 50) ? "met" : "missed" }') |")

{
    echo "# Sound, pictures and programs: mm, tta, razor1037"
    echo
    echo "Written by \`bench/codecs/media.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average $load_start at the start and $(cut -d' ' -f1 /proc/loadavg) at the end (a shared machine: clock times are long, processor times less so); arc from $(git -C "$here" rev-parse --short HEAD)."
    echo "arc runs with \`-ep1 -lc2000mb -ld1600mb\`, one archive per row; unpacking is \`arc x\` (\`7zz x\`) of that archive, the whole process, in MB (2^20 bytes) of output per second by the clock and per second of processor time (user + system); small inputs show start-up more than speed."
    echo "Every arc archive was unpacked and compared byte for byte."
    echo
    echo "| goal | measured | |"
    echo "|---|---|---|"
    printf '%s\n' "${goal_rows[@]}"
    echo
    echo "| input | bytes in | method | bytes out | ratio | pack, s | unpack, MB/s | unpack, MB/s of processor time |"
    echo "|---|---:|---|---:|---|---:|---:|---:|"
    printf '%s\n' "${rows[@]}"
} >"$out_md"
cat "$out_md"
