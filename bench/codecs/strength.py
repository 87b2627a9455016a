#!/usr/bin/env python3
"""res/arc beside 7-Zip (7zz a -mx9) where both have a method, in one run.

    bench/codecs/strength.py [ARC] [OUT.md]

ARC defaults to build/bin/res/arc (then build/bin/arc); OUT.md to
bench/results/strength.md. Installs what it packs (Debian packages):
  libqt6widgets6, libstdc++6            ELF libraries (x86-64)
  gcc-mingw-w64-x86-64-win32-runtime,
  gcc-mingw-w64-i686-win32-runtime      Windows DLLs (64 and 32 bits)
  libc6-dev, linux-libc-dev, libstdc++-12-dev   C headers in /usr/include
  mate-backgrounds + libjpeg-turbo-progs   a photo, made a BMP by djpeg
  sound-theme-freedesktop + sox          real sounds, made one WAV by sox
  7zip                                   the peer

Three goals are measured:
  1. exe2+lzma at most 0.5% larger than 7zz -mx9 (BCJ2) on an ELF library
     and on a Windows DLL;
  2. the overhead beyond the packed data of an archive of 3,000 small files
     at most 1.2 times 7-Zip's header;
  3. -mx choosing by content: on 10 MB of C headers, a BMP and a WAV.
Every arc archive made here is tested with `arc t`; a failed test is shown.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
LZMA = "lzma:a1:bt4:mc0:fb128:lc3:lp0:pb2:d64mb"
PACKAGES = ["7zip", "libqt6widgets6", "libstdc++6", "gcc-mingw-w64-x86-64-win32-runtime",
            "gcc-mingw-w64-i686-win32-runtime", "libc6-dev", "linux-libc-dev", "libstdc++-12-dev",
            "mate-backgrounds", "libjpeg-turbo-progs", "sound-theme-freedesktop", "sox"]
LIBS = [
    ("libQt6Widgets.so.6 (ELF x86-64)", "/usr/lib/x86_64-linux-gnu/libQt6Widgets.so.6"),
    ("libstdc++.so.6 (ELF x86-64)", "/usr/lib/x86_64-linux-gnu/libstdc++.so.6"),
    ("libgfortran-5.dll (PE x86-64)", "/usr/lib/gcc/x86_64-w64-mingw32/12-win32/libgfortran-5.dll"),
    ("libgomp-1.dll (PE x86-64)", "/usr/lib/gcc/x86_64-w64-mingw32/12-win32/libgomp-1.dll"),
    ("libgfortran-5.dll (PE i386)", "/usr/lib/gcc/i686-w64-mingw32/12-win32/libgfortran-5.dll"),
    ("libstdc++-6.dll (PE i386)", "/usr/lib/gcc/i686-w64-mingw32/12-win32/libstdc++-6.dll"),
]
PHOTO = "/usr/share/backgrounds/mate/nature/LadyBird.jpg"
SOUNDS = "/usr/share/sounds/freedesktop/stereo"


def install():
    missing = [p for p in PACKAGES
               if subprocess.run(["dpkg-query", "-W", "-f=${Status}", p], capture_output=True,
                                 text=True).stdout.find("install ok installed") < 0]
    if missing:
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        subprocess.run(["apt-get", "update"], check=True, env=env, stdout=subprocess.DEVNULL)
        subprocess.run(["apt-get", "install", "-y", "--no-install-recommends"] + missing, check=True,
                       env=env, stdout=subprocess.DEVNULL)


class Runner:
    def __init__(self, arc, work):
        self.arc, self.work, self.failures, self.n, self.tested = arc, work, [], 0, 0

    def arc_pack(self, method, paths, cwd=None, env=None):
        """Packs with `arc a`, tests with `arc t`; returns (archive path, bytes, seconds, -di text)."""
        self.n += 1
        out = os.path.join(self.work, "a%d.arc" % self.n)
        t0 = time.monotonic()
        r = subprocess.run([self.arc, "a", "-di", "-r", method, out] + paths, cwd=cwd, capture_output=True,
                           text=True, env=dict(os.environ, **(env or {})))
        secs = time.monotonic() - t0
        if r.returncode != 0:
            self.failures.append("arc a %s %s: exit %d %s" % (method, paths, r.returncode, r.stderr[-300:]))
            return out, 0, secs, ""
        t = subprocess.run([self.arc, "t", out], capture_output=True, text=True)
        self.tested += 1
        if t.returncode != 0:
            self.failures.append("arc t after %s on %s: exit %d" % (method, paths, t.returncode))
        return out, os.path.getsize(out), secs, r.stdout

    def sz_pack(self, paths, cwd=None):
        self.n += 1
        out = os.path.join(self.work, "s%d.7z" % self.n)
        t0 = time.monotonic()
        subprocess.run(["7zz", "a", "-mx9", "-bd", out] + paths, cwd=cwd, check=True,
                       stdout=subprocess.DEVNULL)
        return out, os.path.getsize(out), time.monotonic() - t0


def arc_overhead(path):
    """Archive bytes that are not packed chunk data: header, part heads, chunk heads, records, tails."""
    a = open(path, "rb").read()
    pos, payload = 8, 0
    while pos + 32 <= len(a):
        data_len, rec_len = struct.unpack_from("<QQ", a, pos + 8)
        p, end = pos + 32, pos + 32 + data_len
        while p < end:
            _, packed = struct.unpack_from("<QQ", a, p)
            payload += packed
            p += 20 + packed
        pos = end + rec_len + 16
    return len(a) - payload


def sz_header(path):
    r = subprocess.run(["7zz", "l", "-slt", path], capture_output=True, text=True, check=True)
    for line in r.stdout.splitlines():
        if line.startswith("Headers Size = "):
            return int(line.split("=")[1])
    return 0


def pct(a, b):
    return "%+.2f%%" % ((a / b - 1) * 100)


def used_methods(di):
    return "; ".join(l.strip()[len("method "):] for l in di.splitlines() if l.strip().startswith("method "))


def copy_list(paths, dest, strip="/"):
    for p in paths:
        d = os.path.join(dest, os.path.relpath(p, strip))
        os.makedirs(os.path.dirname(d), exist_ok=True)
        shutil.copy2(p, d)


def headers(limit=None, count=None, small=None):
    """Files of /usr/include in name order: up to `limit` bytes, or the first `count` below `small` bytes."""
    out, total = [], 0
    for root, dirs, files in os.walk("/usr/include"):
        dirs.sort()
        for f in sorted(files):
            p = os.path.join(root, f)
            if os.path.islink(p) or not os.path.isfile(p):
                continue
            s = os.path.getsize(p)
            if small is not None:
                if 0 < s < small:
                    out.append(p)
                if len(out) == count:
                    return out
                continue
            if total + s > limit:
                continue
            out.append(p)
            total += s
        if limit and total >= limit - 4096:
            break
    return out


def main():
    arc = sys.argv[1] if len(sys.argv) > 1 else next(
        (p for p in (os.path.join(ROOT, "build/bin/res/arc"), os.path.join(ROOT, "build/bin/arc"))
         if os.path.exists(p)), "")
    arc = os.path.abspath(arc)
    result = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "bench/results/strength.md")
    if not os.access(arc, os.X_OK):
        sys.exit("no arc binary: build the target arc (or res_arc) first")
    install()
    work = tempfile.mkdtemp(prefix="strength.")
    run = Runner(arc, work)
    md = ["# res/arc beside 7-Zip (`7zz a -mx9`)", "",
          "Made by `bench/codecs/strength.py` (one run; sizes in bytes; %% is arc against 7-Zip, "
          "negative = arc smaller). 7-Zip: %s." % subprocess.run(
              ["7zz"], capture_output=True, text=True).stdout.strip().splitlines()[0], ""]

    # 1. x86 programs.
    md += ["## x86 programs: `exe2+lzma` against 7-Zip's BCJ2", "",
           "Goal: `exe2+%s` at most 0.5%% larger than 7zz -mx9 on an ELF library and on a Windows DLL." % LZMA,
           "`exe+lzma` is the in-place converter `exe` as it is in this build, for reference; whether its "
           "archives unpack is listed under Round trips.",
           "", "| file | size | 7zz -mx9 | lzma alone | exe+lzma | exe2+lzma | exe2+lzma vs 7zz | goal |",
           "|---|---:|---:|---:|---:|---:|---:|---|"]
    for label, path in LIBS:
        real = os.path.realpath(path)
        if not os.path.exists(real):
            md.append("| %s | missing | | | | | | |" % label)
            continue
        d = os.path.join(work, "lib%d" % run.n)
        os.makedirs(d)
        local = os.path.join(d, os.path.basename(path))
        shutil.copy2(real, local)
        _, s7, _ = run.sz_pack([os.path.basename(path)], cwd=d)
        sizes = [run.arc_pack("-m=" + m, [os.path.basename(path)], cwd=d)[1]
                 for m in (LZMA, "exe+" + LZMA, "exe2+" + LZMA)]
        e2 = sizes[2]
        md.append("| %s | %d | %d | %d | %d | %d | %s | %s |" % (
            label, os.path.getsize(real), s7, sizes[0], sizes[1], e2, pct(e2, s7),
            "met" if e2 <= s7 * 1.005 else "missed"))
    md.append("")

    # 2. 3,000 small files: overhead beyond the data.
    small = headers(count=3000, small=16384)
    tree = os.path.join(work, "small")
    copy_list(small, tree)
    _, s7, _ = run.sz_pack(["usr"], cwd=tree)
    h7 = sz_header(os.path.join(work, "s%d.7z" % run.n))
    a_new, size_new, _, _ = run.arc_pack("-mx", ["usr/"], cwd=tree)
    a_old, size_old, _, _ = run.arc_pack("-mx", ["usr/"], cwd=tree, env={"ARC_PLAIN_RECORD": "1"})
    o_new, o_old = arc_overhead(a_new), arc_overhead(a_old)
    md += ["## 3,000 small files: what the archive holds beyond the packed data", "",
           "The first 3,000 files below 16 KB of /usr/include in name order (%d bytes). arc's overhead: "
           "archive header, part head and tail, chunk heads and the record; 7-Zip's: its \"Headers Size\"." %
           sum(os.path.getsize(p) for p in small), "",
           "| archive | size | overhead | overhead / 7-Zip's header | goal (at most 1.2) |",
           "|---|---:|---:|---:|---|",
           "| 7zz -mx9 | %d | %d | 1.00 | |" % (s7, h7),
           "| arc -mx, record unpacked (part version 1, as before) | %d | %d | %.2f | |" % (
               size_old, o_old, o_old / h7),
           "| arc -mx, record packed (part version 3) | %d | %d | %.2f | %s |" % (
               size_new, o_new, o_new / h7, "met" if o_new <= 1.2 * h7 else "missed"), ""]

    # 3. -mx choices.
    hdr = headers(limit=10 * 1024 * 1024)
    htree = os.path.join(work, "hdr")
    copy_list(hdr, htree)
    hsize = sum(os.path.getsize(p) for p in hdr)
    media = os.path.join(work, "media")
    os.makedirs(media)
    bmp = os.path.join(media, "ladybird.bmp")
    with open(bmp, "wb") as f:
        subprocess.run(["djpeg", "-bmp", PHOTO], stdout=f, check=True)
    parts = []
    for i, name in enumerate(sorted(os.listdir(SOUNDS))):
        if name.endswith(".oga"):
            part = os.path.join(work, "snd%03d.wav" % i)
            subprocess.run(["sox", os.path.join(SOUNDS, name), "-r", "44100", "-c", "2", "-b", "16", part],
                           check=True, capture_output=True)
            parts.append(part)
    wav = os.path.join(media, "sounds.wav")
    subprocess.run(["sox"] + parts + [wav], check=True, capture_output=True)

    md += ["## -mx choosing by content", "",
           "Text: %d C headers of /usr/include (%d bytes). BMP: %s (%s) made 24-bit by `djpeg -bmp`. "
           "WAV: the %d sounds of sound-theme-freedesktop at 44.1 kHz, 16-bit stereo, joined by sox." % (
               len(hdr), hsize, os.path.basename(PHOTO), "mate-backgrounds", len(parts)), "",
           "| data | size | 7zz -mx9 | method | arc | vs 7zz | vs the old -mx choice |",
           "|---|---:|---:|---|---:|---:|---:|"]
    cases = [("C headers", ["usr/"], htree, hsize,
              ["ppmd:o8:mem192mb", "ppmd:o16:mem192mb", "ppmd:o32:mem192mb", LZMA], "ppmd:o8:mem192mb"),
             ("BMP", ["ladybird.bmp"], media, os.path.getsize(bmp), [LZMA, "delta+" + LZMA], LZMA),
             ("WAV", ["sounds.wav"], media, os.path.getsize(wav),
              [LZMA, "delta+" + LZMA, "delta+lzma:a1:bt4:mc0:fb128:lc0:lp2:pb2:d64mb"], LZMA)]
    for label, paths, cwd, size, methods, old in cases:
        _, s7, _ = run.sz_pack(paths, cwd=cwd)
        got = {}
        for m in methods:
            got[m] = run.arc_pack("-m=" + m, paths, cwd=cwd)[1]
        _, mx, secs, di = run.arc_pack("-mx", paths, cwd=cwd)
        for m in methods:
            md.append("| %s | %d | %d | %s | %d | %s | %s |" % (label, size, s7, m, got[m], pct(got[m], s7),
                                                                pct(got[m], got[old])))
        md.append("| %s | %d | %d | **-mx** (chose %s; %.1f s) | %d | %s | %s |" % (
            label, size, s7, used_methods(di), secs, mx, pct(mx, s7), pct(mx, got[old])))
    md.append("")
    md += ["## Round trips", "",
           "Every arc archive above was tested with `arc t`: %s." % (
               "all %d passed" % run.tested if not run.failures else "FAILURES: " + "; ".join(run.failures)), ""]
    os.makedirs(os.path.dirname(result), exist_ok=True)
    with open(result, "w") as f:
        f.write("\n".join(md))
    print("\n".join(md))
    shutil.rmtree(work)
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())
