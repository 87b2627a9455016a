#!/usr/bin/python3
"""Writes the corpus lists (small.list, full.list) from the files that the
packages named below put on a Debian 12 machine.

Run it only to define a new corpus; the committed lists and checksum files
are what make two runs measure the same bytes. Each list line is
"package<TAB>/absolute/path"; the files are taken from the package's own
file list (dpkg -L), so make-corpus.sh knows which package brings each file.

    bench/corpus/pick.py          # rewrites small.list and full.list
"""
import hashlib
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# category -> [(package, path pattern)]
SOURCES = {
    "text": [
        ("libstdc++-12-dev", r"^/usr/include/c\+\+/12/.+"),
        ("qt6-base-dev", r"^/usr/include/x86_64-linux-gnu/qt6/Qt(Core|Gui|Widgets|Network)/q[^/]*\.h$"),
        ("libpython3.11-stdlib", r"^/usr/lib/python3\.11/.+\.py$"),
        ("python3.11-doc", r"^/usr/share/doc/python3\.11/html/.+\.(html|txt)$"),
        ("base-files", r"^/usr/share/common-licenses/.+"),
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
    "packed": [
        ("unicode-data", r"\.bz2$"),
        ("python3-pip-whl", r"\.whl$"),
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
    "small": {"text": (6 * MB, 1 * MB), "elf": (5 * MB, 3 * MB), "pe": (4 * MB, 2 * MB),
              "img": (3 * MB, 1200 * 1024), "packed": (2 * MB, 800 * 1024)},
    "full": {"text": (45 * MB, 4 * MB), "elf": (45 * MB, 30 * MB), "pe": (40 * MB, 24 * MB),
             "img": (20 * MB, 9 * MB), "packed": (12 * MB, 2 * MB)},
}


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
    seen = set()
    for category, sources in SOURCES.items():
        budget, largest = BUDGETS[variant][category]
        pools = []
        for package, pattern in sources:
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


if __name__ == "__main__":
    main()
