#!/usr/bin/python3
"""Writes the corpus lists (small.list, full.list) from the files that the
packages named below put on a Debian 12 machine.

Run it only to define a new corpus; the committed lists and checksum files
are what make two runs measure the same bytes. Each list line is
"category<TAB>package<TAB>/absolute/path"; the files are taken from the
package's own file list (dpkg -L), so make-corpus.sh knows which package
brings each file. The lines after them name the files derive.py makes by a
fixed conversion (pictures as PPM/PGM/BMP, sound as WAV, documents, a zip
holding .tar.gz files), with the packages of their sources and tools.

    bench/corpus/pick.py          # rewrites small.list and full.list
"""
import hashlib
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# category -> [(package, path pattern[, variants])]; a third field limits a
# source to those variants.
SOURCES = {
    "text": [
        ("libstdc++-12-dev", r"^/usr/include/c\+\+/12/.+"),
        ("qt6-base-dev", r"^/usr/include/x86_64-linux-gnu/qt6/Qt(Core|Gui|Widgets|Network)/q[^/]*\.h$"),
        ("libpython3.11-stdlib", r"^/usr/lib/python3\.11/.+\.py$"),
        ("python3.11-doc", r"^/usr/share/doc/python3\.11/html/.+\.(html|txt)$"),
        ("base-files", r"^/usr/share/common-licenses/.+"),
    ],
    # A whole source tree, as a user keeps one: every file of the folders.
    "src": [
        ("cmake-data", r"^/usr/share/cmake-3\.25/(Modules/(Platform|Compiler)|Templates)/", ("small",)),
        ("cmake-data", r"^/usr/share/cmake-3\.25/(Modules|Templates|include)/", ("full",)),
    ],
    "elf": [
        ("coreutils", r"^/usr/bin/.+"),
        ("cmake", r"^/usr/bin/(cmake|ctest|cpack)$"),
        ("binutils-x86-64-linux-gnu", r"^/usr/bin/x86_64-linux-gnu-(ld\.bfd|as|objdump|readelf|strip)$"),
        ("libqt6core6", r"^/usr/lib/x86_64-linux-gnu/libQt6Core\.so\.6\.\d+\.\d+$"),
        ("libqt6gui6", r"^/usr/lib/x86_64-linux-gnu/libQt6Gui\.so\.6\.\d+\.\d+$"),
        ("libqt6widgets6", r"^/usr/lib/x86_64-linux-gnu/libQt6Widgets\.so\.6\.\d+\.\d+$"),
        ("libstdc++6", r"^/usr/lib/x86_64-linux-gnu/libstdc\+\+\.so\.6\.\d+\.\d+$"),
        ("cpp-12", r"^/usr/lib/gcc/x86_64-linux-gnu/12/cc1$"),
        ("7zip", r"^/usr/bin/7zz$"),
    ],
    "pe": [
        ("gcc-mingw-w64-x86-64-win32-runtime", r"\.dll$"),
        ("gcc-mingw-w64-i686-win32-runtime", r"\.dll$"),
        ("libz-mingw-w64", r"\.dll$"),
        ("gdb-mingw-w64-target", r"\.exe$"),
    ],
    "img": [
        ("mate-backgrounds", r"\.(jpg|png)$"),
        ("desktop-base", r"\.(jpg|png)$"),
        ("python-matplotlib-data", r"\.(jpg|png)$"),
        ("adwaita-icon-theme", r"/(256x256|512x512)/.+\.png$"),
    ],
    "audio": [
        ("sound-icons", r"\.wav$"),
        ("alsa-utils", r"\.wav$"),
        ("lbreakout2-data", r"\.wav$"),
    ],
    "pdf": [
        ("libtasn1-doc", r"\.pdf$"),
        # fullrefman.pdf is the same bytes as refman.pdf.
        ("r-doc-pdf", r"^/usr/share/R/doc/manual/R-.+\.pdf$"),
        ("r-doc-pdf", r"^/usr/share/R/doc/manual/refman\.pdf$", ("full",)),
    ],
    "office": [
        ("libguice-java", r"\.jar$"),
        ("libmaven3-core-java", r"\.jar$"),
        ("libslf4j-java", r"\.jar$"),
        ("libmaven-resolver-java", r"\.jar$"),
        ("python3-setuptools-whl", r"\.whl$"),
        ("python3-pip-whl", r"\.whl$", ("full",)),
    ],
    "packed": [
        ("unicode-data", r"\.bz2$"),
        ("libstdc++-12-dev", r"^/usr/share/doc/.+\.gz$"),
        ("coreutils", r"^/usr/share/(man/man1|doc)/.+\.gz$"),
        ("cmake", r"^/usr/share/(man|doc)/.+\.gz$"),
        ("python3.11-doc", r"\.gz$"),
        ("libqt6core6", r"\.gz$"),
    ],
}

MB = 1 << 20
# variant -> category -> (budget, largest single file)
BUDGETS = {
    "small": {"text": (5 * MB, 1 * MB), "src": (10 * MB, 1 * MB), "elf": (4 * MB, 3 * MB),
              "pe": (3500 * 1024, 2 * MB), "img": (3 * MB, 1200 * 1024), "audio": (3 * MB, 1 * MB),
              "pdf": (2 * MB, 600 * 1024), "office": (2 * MB, 1300 * 1024), "packed": (1500 * 1024, 800 * 1024)},
    "full": {"text": (45 * MB, 4 * MB), "src": (20 * MB, 4 * MB), "elf": (40 * MB, 30 * MB),
             "pe": (35 * MB, 24 * MB), "img": (20 * MB, 9 * MB), "audio": (10 * MB, 4 * MB),
             "pdf": (12 * MB, 8 * MB), "office": (8 * MB, 2 * MB), "packed": (10 * MB, 2 * MB)},
}

# Files no package ships as such, made by derive.py by a fixed conversion:
# variant -> [(category, packages, output, recipe, arguments)]. The packages
# are those of the source files and of the tools that convert them.
CMAKE = "/usr/share/cmake-3.25/Help"
LICENSES = "/usr/share/common-licenses"
MATE = "/usr/share/backgrounds/mate/desktop"
SOFTWAVES = "/usr/share/desktop-base/softwaves-theme/grub"
FROZEN = "/usr/share/games/frozen-bubble/snd"
DERIVED = {
    "small": [
        ("raw", "mate-backgrounds,netpbm", "Ubuntu-Mate-Cold-crop.ppm", "ppm", f"{MATE}/Ubuntu-Mate-Cold-no-logo.png 800 600"),
        ("raw", "mate-backgrounds,netpbm", "Ubuntu-Mate-Warm-crop.bmp", "bmp", f"{MATE}/Ubuntu-Mate-Warm-no-logo.png 800 600"),
        ("raw", "desktop-base,netpbm", "softwaves-grub-crop.pgm", "pgm", f"{SOFTWAVES}/grub-16x9.png 1024 768"),
        ("raw", "desktop-base,netpbm", "softwaves-grub-4x3.ppm", "ppm", f"{SOFTWAVES}/grub-4x3.png 0 0"),
        ("audio", "frozen-bubble-data,sox,libsox-fmt-base", "introzik-8s.wav", "wav", f"{FROZEN}/introzik.ogg 8"),
        ("office", "base-files", "GPL-3.docx", "docx", f"{LICENSES}/GPL-3"),
        ("office", "base-files", "LGPL-2.1.odt", "odt", f"{LICENSES}/LGPL-2.1"),
        ("nested", "cmake-data,tar,gzip", "cmake-manual.zip", "nested",
         f"tgz:manual.tar.gz:{CMAKE}/manual file:{CMAKE}/index.rst"),
    ],
    "full": [
        ("raw", "mate-backgrounds,netpbm", "Ubuntu-Mate-Cold-no-logo.ppm", "ppm", f"{MATE}/Ubuntu-Mate-Cold-no-logo.png 0 0"),
        ("raw", "mate-backgrounds,netpbm", "Ubuntu-Mate-Warm-no-logo.bmp", "bmp", f"{MATE}/Ubuntu-Mate-Warm-no-logo.png 0 0"),
        ("raw", "mate-backgrounds,netpbm", "Ubuntu-Mate-Radioactive-no-logo.pgm", "pgm",
         f"{MATE}/Ubuntu-Mate-Radioactive-no-logo.png 0 0"),
        ("raw", "desktop-base,netpbm", "softwaves-grub-4x3.ppm", "ppm", f"{SOFTWAVES}/grub-4x3.png 0 0"),
        ("raw", "desktop-base,netpbm", "plymouth_background_waves.pgm", "pgm",
         "/usr/share/plymouth/themes/softwaves/plymouth_background_waves.png 0 0"),
        ("audio", "frozen-bubble-data,sox,libsox-fmt-base", "introzik-45s.wav", "wav", f"{FROZEN}/introzik.ogg 45"),
        ("audio", "frozen-bubble-data,sox,libsox-fmt-base", "frozen-mainzik-1p-30s.wav", "wav",
         f"{FROZEN}/frozen-mainzik-1p.ogg 30"),
        ("office", "base-files", "GPL-3.docx", "docx", f"{LICENSES}/GPL-3"),
        ("office", "base-files", "GPL-2-Apache-2.0.docx", "docx", f"{LICENSES}/GPL-2 {LICENSES}/Apache-2.0"),
        ("office", "base-files", "LGPL-2.1.odt", "odt", f"{LICENSES}/LGPL-2.1"),
        ("office", "base-files", "GFDL-1.3-MPL-2.0.odt", "odt", f"{LICENSES}/GFDL-1.3 {LICENSES}/MPL-2.0"),
        ("nested", "cmake-data,tar,gzip", "cmake-help.zip", "nested",
         f"tgz:manual.tar.gz:{CMAKE}/manual tgz:command.tar.gz:{CMAKE}/command "
         f"tgz:variable.tar.gz:{CMAKE}/variable tgz:release.tar.gz:{CMAKE}/release file:{CMAKE}/index.rst"),
        ("nested", "cmake-data,tar,gzip", "cmake-props.zip", "nested",
         f"tgz:prop_tgt.tar.gz:{CMAKE}/prop_tgt tgz:policy.tar.gz:{CMAKE}/policy"),
    ],
}


def derived_sources(variant):
    """The files the derived ones are made of: left out of the copied part,
    so no bytes are in the corpus twice."""
    found = set()
    for _, _, _, recipe, args in DERIVED[variant]:
        for a in args.split():
            a = a.split(":")[-1]
            if a.startswith("/"):
                found.add(a)
    return found


def package_files(package):
    out = subprocess.run(["dpkg", "-L", package], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"pick.py: package {package} is not installed (make-corpus.sh installs them)")
    files = []
    for path in out.stdout.splitlines():
        # Names with wildcard characters ("[" in coreutils) are left out:
        # the corpus measures compression, not name quoting.
        if os.path.isfile(path) and not os.path.islink(path) and not re.search(r"[][*?]", path):
            files.append(path)
    return files


def order_key(path):
    # A fixed mixing order, so a budget takes files from all over a package.
    return hashlib.sha256(path.encode()).hexdigest()


def pick(variant):
    chosen = []
    seen = derived_sources(variant)
    for category, sources in SOURCES.items():
        budget, largest = BUDGETS[variant][category]
        pools = []
        for package, pattern, *only in sources:
            if only and variant not in only[0]:
                continue
            rx = re.compile(pattern)
            pool = sorted((p for p in package_files(package) if rx.search(p)), key=order_key)
            pools.append((package, pool))
        total = 0
        # Round robin over the packages of the category.
        while total < budget and any(pool for _, pool in pools):
            for package, pool in pools:
                while pool:
                    path = pool.pop(0)
                    size = os.path.getsize(path)
                    if path in seen or size == 0 or size > largest or total + size > budget:
                        continue
                    seen.add(path)
                    chosen.append((category, package, path))
                    total += size
                    break
        print(f"{variant} {category}: {total / MB:.1f} MB", file=sys.stderr)
    return chosen


def main():
    for variant in BUDGETS:
        rows = pick(variant)
        with open(os.path.join(HERE, f"{variant}.list"), "w") as f:
            f.write(f"# corpus '{variant}': category<TAB>package<TAB>path (written by pick.py)\n")
            for category, package, path in rows:
                f.write(f"{category}\t{package}\t{path}\n")
            f.write("# made by derive.py: category<TAB>packages<TAB>output<TAB>recipe<TAB>arguments\n")
            for row in DERIVED[variant]:
                f.write("\t".join(row) + "\n")


if __name__ == "__main__":
    main()
