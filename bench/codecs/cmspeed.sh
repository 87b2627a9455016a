#!/usr/bin/env bash
# The context-mixing coder of two builds of res/arc side by side: the same
# files packed with every slot of the engine and several profiles of each,
# by OLD and by NEW, one thread each (-mt1), under one fixed clock (the
# archive records its time of writing), so that the two archives must be
# the same bytes. Each archive is then tested (arc t) by the build that
# wrote it. The files come from Debian packages, as in bench/codecs/cm.sh,
# cut to 1-2 MB so that a run takes minutes:
#   text: the first 1.5 MB of the C headers under /usr/include, in name order;
#   ELF:  the first 1.5 MB of libstdc++.so.6 (libstdc++6);
#   DLL:  libgomp-1.dll (gcc-mingw-w64-x86-64-win32-runtime), whole;
#   PPM:  the top 256 rows of desktop-base's grub-16x9.png as a 24-bit PPM
#         (netpbm's pngtopnm and pamcut);
#   WAV:  alsa-utils' Front_Center.wav (16-bit PCM, mono), whole;
#   py:   the first 4 MB of the Python modules under /usr/lib/python3*, in
#         name order (python3), for the profiles the speed goals name.
# zpaq (the zpaq package) packs text and py with -m4 and -m5 in the same
# run, one thread, for the figures beside.
# A few rows also run NEW with ARC_CM_PLAIN=1 (the SSE2 loops of the mixer
# in place of the AVX2 ones) and compare those bytes too.
# Writes bench/results/cmspeed.md. The machine is shared: the table gives CPU
# seconds (user + system), the least of REPS runs, and the load; OLD and NEW
# of a row run at the same time, so that both see the same load.
# Usage: bench/codecs/cmspeed.sh OLD_ARC NEW_ARC [JOBS [REPS]] (JOBS rows at
# once, default 2, each running two archivers at once; REPS runs of each
# pack and test, default 3).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
[ $# -ge 2 ] || { echo "usage: $0 OLD_ARC NEW_ARC [JOBS]" >&2; exit 2; }
old=$(readlink -f "$1")
new=$(readlink -f "$2")
jobs=${3:-2}
reps=${4:-3}
for a in "$old" "$new"; do
  [ -x "$a" ] || { echo "not an executable: $a" >&2; exit 2; }
done

pkgs=(libc6-dev linux-libc-dev libstdc++6 gcc-mingw-w64-x86-64-win32-runtime time desktop-base netpbm alsa-utils g++
  python3 zpaq)
. "$here/bench/codecs/packages.sh"
need_packages "${pkgs[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The tests' fixed clock (tests/support/fixedclock), built here on its own.
c++ -O2 -shared -fPIC -o "$work/fixedclock.so" "$here/tests/support/fixedclock/fixedclock.cpp" -ldl

find /usr/include -type f -name '*.h' -print0 | sort -z | xargs -0 cat 2>/dev/null | head -c 1500000 >"$work/text.txt" || true
head -c 1500000 "$(readlink -f /usr/lib/x86_64-linux-gnu/libstdc++.so.6)" >"$work/libstdc++.so"
cp "$(ls /usr/lib/gcc/x86_64-w64-mingw32/*-win32/libgomp-1.dll | head -1)" "$work/libgomp-1.dll"
pngtopnm /usr/share/desktop-base/softwaves-theme/grub/grub-16x9.png | pamcut -height 256 >"$work/grub.ppm"
cp /usr/share/sounds/alsa/Front_Center.wav "$work/Front_Center.wav"
find /usr/lib/python3* -name '*.py' -print0 | sort -z | xargs -0 cat 2>/dev/null | head -c 4000000 >"$work/py.txt" || true

out=$here/bench/results/cmspeed.md
mkdir -p "$(dirname "$out")" "$work/rows"
load_start=$(cut -d' ' -f1-3 /proc/loadavg)

# CPU seconds (user + system) of one command under the fixed clock; sets CPU.
# Extra environment words come first: cpu VAR=VALUE... -- COMMAND...
cpu() {
  local envs=()
  while [ "$1" != "--" ]; do envs+=("$1"); shift; done
  shift
  local t
  t=$(mktemp -p "$work")
  env "${envs[@]}" LD_PRELOAD="$work/fixedclock.so" /usr/bin/time -f "%U %S" -o "$t" "$@" >/dev/null 2>"$t.err" ||
    { cat "$t.err" >&2; return 1; }
  read -r user sys <"$t"
  CPU=$(printf %.2f "$(echo "$user + $sys" | bc)")
}

# One row: REPS times OLD and NEW pack the file at the same time, then each
# tests its archive; every archive must be the bytes of OLD's first. With
# "plain" NEW packs once more under ARC_CM_PLAIN=1.
row() {
  local n=$1 name=$2 file=$3 m=$4 plain=${5:-}
  local d="$work/job$n"
  mkdir -p "$d"
  cd "$d"
  cp "$file" "$d/"
  local base r same=yes tested=yes plainSame=-
  base=$(basename "$file")
  for r in $(seq "$reps"); do
    rm -f "$d/old.arc" "$d/new.arc"
    ( cpu -- "$old" a "-m=$m" -mt1 -ep1 "$d/old.arc" "$base" && echo "$CPU" >>"$d/old.pack" ) &
    ( cpu -- "$new" a "-m=$m" -mt1 -ep1 "$d/new.arc" "$base" && echo "$CPU" >>"$d/new.pack" ) &
    wait
    ( cpu -- "$old" t "$d/old.arc" -mt1 && echo "$CPU" >>"$d/old.test" ) &
    ( cpu -- "$new" t "$d/new.arc" -mt1 && echo "$CPU" >>"$d/new.test" ) &
    wait
    [ "$r" = 1 ] && cp "$d/old.arc" "$d/first.arc" 2>/dev/null
    { [ -s "$d/old.arc" ] && cmp -s "$d/first.arc" "$d/old.arc" && cmp -s "$d/first.arc" "$d/new.arc"; } || same=no
  done
  for f in old.test new.test; do [ "$(wc -l <"$d/$f" 2>/dev/null || echo 0)" = "$reps" ] || tested=no; done
  if [ -n "$plain" ]; then
    plainSame=no
    cpu ARC_CM_PLAIN=1 -- "$new" a "-m=$m" -mt1 -ep1 "$d/plain.arc" "$base" && cmp -s "$d/first.arc" "$d/plain.arc" &&
      plainSame=yes
  fi
  local op np ot nt
  least() { sort -n "$1" 2>/dev/null | head -1 | grep . || echo 0; }
  op=$(least "$d/old.pack")
  np=$(least "$d/new.pack")
  ot=$(least "$d/old.test")
  nt=$(least "$d/new.test")
  ratio() { if [ "$(echo "$2 > 0" | bc)" = 1 ]; then printf '%.2f' "$(echo "$1 / $2" | bc -l)"; else echo -; fi; }
  local size mb
  size=$(stat -c %s "$d/first.arc" 2>/dev/null || echo 0)
  mb=$(stat -c %s "$file")
  # MB/s of packing (10^6 bytes per CPU second), OLD and NEW.
  rate() { if [ "$(echo "$1 > 0" | bc)" = 1 ]; then printf '%.2f' "$(echo "$mb / 1000000 / $1" | bc -l)"; else echo -; fi; }
  echo "| $name | \`$m\` | $size | $op | $np | $(ratio "$op" "$np") | $(rate "$op") | $(rate "$np") | $ot | $nt | $(ratio "$ot" "$nt") | $same | $plainSame | $tested |" \
    >"$work/rows/$(printf %03d "$n")"
  rm -rf "$d"
}

n=0
add() {
  n=$((n + 1))
  row "$n" "$@" &
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
}
text=$work/text.txt py=$work/py.txt elf=$work/libstdc++.so dll=$work/libgomp-1.dll ppm=$work/grub.ppm wav=$work/Front_Center.wav
add text "$text" lpaq8:6 plain
add text "$text" mcm083:x7
add text "$text" mcm084:f7
add text "$text" mcm084:m7
add text "$text" mcm084:h7
add text "$text" mcm084:x7 plain
add text "$text" paq8px159:3
add text "$text" fp8_v6
add text "$text" 'kanzi23:"b 4m -e TPAQ -t None"' plain
add text "$text" 'kanzi23:"b 4m -e TPAQX -t None"'
add text "$text" 'kanzi23:"b 4m -e CM -t BWTS"'
add ELF "$elf" lpaq8:6
add ELF "$elf" mcm084:x7
add ELF "$elf" paq8px159:3
add ELF "$elf" exe2+mcm084:x7
add ELF "$elf" exe2+paq8px159:3
add DLL "$dll" exe2+mcm084:x7
add DLL "$dll" paq8px159:3
add PPM "$ppm" paq8px159:3 plain
add PPM "$ppm" delta:3+paq8px159:3
add WAV "$wav" paq8px159:3 plain
add WAV "$wav" delta:2+paq8px159:3
add WAV "$wav" lpaq8:6
add py "$py" lpaq8:6 plain
add py "$py" mcm084:x7 plain
add py "$py" paq8px159:3 plain
wait

# zpaq beside: CPU seconds of packing and of extracting, the least of REPS.
zrow() {
  local name=$1 file=$2 m=$3 d="$work/zpaq$1$3" r
  mkdir -p "$d"
  cp "$file" "$d/in"
  cd "$d"
  for r in $(seq "$reps"); do
    rm -f a.zpaq
    cpu -- zpaq a a.zpaq in "-m$m" -threads 1 && echo "$CPU" >>pack
    rm -rf out
    cpu -- zpaq x a.zpaq -to out -threads 1 && echo "$CPU" >>unpack
  done
  local p u mb size
  p=$(sort -n pack | head -1)
  u=$(sort -n unpack | head -1)
  mb=$(stat -c %s "$file")
  size=$(stat -c %s a.zpaq)
  echo "| $name | \`zpaq -m$m\` | $size | $p | $(printf '%.2f' "$(echo "$mb / 1000000 / $p" | bc -l)") | $u |" >"$work/zrows/$name$m"
  cd "$work"
  rm -rf "$d"
}
mkdir -p "$work/zrows"
for f in text py; do
  for m in 4 5; do
    zrow "$f" "$work/$f.txt" "$m" &
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  done
done
wait

sum() { cut -d'|' -f"$1" "$work"/rows/* | paste -sd+ | bc; }
all_same=$(cut -d'|' -f13 "$work"/rows/* | grep -vc yes || true)
{
  echo "# Context-mixing coder: speed of two builds, and the same bytes"
  echo
  echo "Written by bench/codecs/cmspeed.sh on $(date -u +%Y-%m-%d) ($(nproc) cores; load $load_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end; $jobs rows at once, each with OLD and NEW running side by side)."
  echo "OLD: $old, NEW: $new. CPU seconds are user + system of \`arc a -m=... -mt1\` (pack) and \`arc t -mt1\` (test, which decodes), the least of $reps runs each."
  echo "\"same\": every archive of the row, OLD's and NEW's, written under one fixed clock, is the same bytes; \"plain\": NEW with ARC_CM_PLAIN=1 (SSE2 mixer) writes those bytes too (- not run); \"t\": every archive tests whole."
  echo
  echo "Files: text = 1500000 B of C headers, ELF = 1500000 B of libstdc++.so, DLL = libgomp-1.dll $(stat -c %s "$dll") B, PPM = grub-16x9 top 256 rows $(stat -c %s "$ppm") B, WAV = Front_Center.wav $(stat -c %s "$wav") B, py = $(stat -c %s "$py") B of Python modules."
  echo
  echo "| file | method | size | pack CPU old | new | speed-up | MB/s old | new | test CPU old | new | speed-up | same | plain | t |"
  echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---|---|"
  cat "$work"/rows/*
  echo
  echo "zpaq 7.15 on the same files in the same run (one thread; CPU seconds, the least of $reps runs):"
  echo
  echo "| file | method | size | pack CPU | MB/s | extract CPU |"
  echo "|---|---|---:|---:|---:|---:|"
  cat "$work"/zrows/*
  echo
  op=$(sum 5) np=$(sum 6) ot=$(sum 10) nt=$(sum 11)
  printf 'All rows: pack %.1f s old, %.1f s new (%.2fx); test %.1f s old, %.1f s new (%.2fx). Rows not the same bytes: %s.\n' \
    "$op" "$np" "$(echo "$op / $np" | bc -l)" "$ot" "$nt" "$(echo "$ot / $nt" | bc -l)" "$all_same"
} >"$out"
cat "$out"
