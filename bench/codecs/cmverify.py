#!/usr/bin/python3
"""The test of `arc a -t` for chains that end in a context-mixing stage: the
wall and CPU time of packing with -t on two threads, by an older res/arc
that unpacks each chunk again after packing it and by the current one whose
coder checks itself on the second thread as it packs, and of packing
without -t; and whether the archives' data are the same bytes.

    bench/codecs/cmverify.py OLD_ARC [--arc build/bin/arc] [--dir DIR]
                             [--repeat N] [--old-label TEXT] [--out bench/results/cmverify.md]

OLD_ARC is a res/arc built from a tree before the change (for instance a
git worktree of the commit before it). DIR defaults to a copy of the C++
headers /usr/include/c++/12/bits/*.h (libstdc++-12-dev). Each command runs
N times (default 1) one after the other; the table gives the fastest run by
the wall clock. The machine may be shared: CPU seconds (user + system) say
more about the work than the wall clock does.
"""
import argparse
import datetime
import glob
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

CHAIN = "rep:512mb+precomp047:cn+{}"
CODERS = ["mcm084:x7", "lpaq8:6", "paq8px159:3"]
SWITCHES = ["-mt2", "-lc2000mb", "-ld1600mb"]


def part_data(path):
    """The data of the archive's first part: archive head 8 bytes, part head
    32 (its data length at 8); the record holds the time of writing."""
    with open(path, "rb") as f:
        a = f.read()
    n = int.from_bytes(a[16:24], "little")
    return a[40:40 + n]


def timed(cmd, archive):
    """Wall, CPU seconds (user + system of the children) and the part data."""
    if os.path.exists(archive):
        os.remove(archive)
    before = os.times()
    start = datetime.datetime.now()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    wall = (datetime.datetime.now() - start).total_seconds()
    after = os.times()
    cpu = (after.children_user - before.children_user) + (after.children_system - before.children_system)
    return wall, cpu, part_data(archive)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("old_arc")
    ap.add_argument("--arc", default=os.path.join(ROOT, "build", "bin", "arc"))
    ap.add_argument("--dir")
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--old-label", default="an older build", help="what OLD_ARC was built from, for the table")
    ap.add_argument("--out", default=os.path.join(ROOT, "bench", "results", "cmverify.md"))
    args = ap.parse_args()

    work = tempfile.mkdtemp()
    try:
        src = args.dir
        if not src:
            src = os.path.join(work, "bits")
            os.mkdir(src)
            for f in sorted(glob.glob("/usr/include/c++/12/bits/*.h")):
                shutil.copy(f, src)
        size = sum(os.path.getsize(os.path.join(src, f)) for f in os.listdir(src))
        count = len(os.listdir(src))
        rows = []
        for coder in CODERS:
            method = "-m=" + CHAIN.format(coder)
            runs = {}
            for label, arc, test in (("old -t", args.old_arc, True), ("new -t", args.arc, True),
                                     ("new, no -t", args.arc, False)):
                cmd = [arc, "a"] + (["-t"] if test else []) + SWITCHES + [method, os.path.join(work, "o.arc"), src + "/"]
                best = None
                for _ in range(args.repeat):
                    r = timed(cmd, os.path.join(work, "o.arc"))
                    if best is None or r[0] < best[0]:
                        best = r
                runs[label] = best
                print(f"{coder:12} {label:11} wall {best[0]:7.2f} s  cpu {best[1]:7.2f} s", file=sys.stderr, flush=True)
            same = runs["old -t"][2] == runs["new -t"][2] == runs["new, no -t"][2]
            rows.append((coder, runs, len(runs["new -t"][2]), same))
    finally:
        shutil.rmtree(work)

    load = os.getloadavg()[0]
    lines = [
        "# The test of -t with a context-mixing stage at the end of the chain",
        "",
        f"Written by bench/codecs/cmverify.py on {datetime.date.today()} ({os.cpu_count()} cores, load {load:.2f} "
        f"at the end; fastest of {args.repeat} by the wall clock).",
        f"Input: {count} C++ headers of libstdc++-12-dev, {size} bytes. Every run: `arc a [-t] "
        f"{' '.join(SWITCHES)} -m=rep:512mb+precomp047:cn+CODER`.",
        f"\"old -t\" ({args.old_label}) unpacks each chunk through the whole chain after packing it; \"new -t\" has the coder decode its "
        "output on the second thread as it packs, then unpacks the stages before it. Seconds: wall / CPU (user + "
        "system). \"same\": the archives' data are the same bytes in all three runs.",
        "",
        "| coder | data bytes | old -t | new -t | new, no -t | wall new / old | same |",
        "|---|---:|---:|---:|---:|---:|---|",
    ]
    for coder, runs, n, same in rows:
        cell = lambda r: f"{r[0]:.1f} / {r[1]:.1f}"  # noqa: E731
        ratio = runs["new -t"][0] / runs["old -t"][0]
        lines.append(f"| {coder} | {n} | {cell(runs['old -t'])} | {cell(runs['new -t'])} | "
                     f"{cell(runs['new, no -t'])} | {ratio:.2f} | {'yes' if same else 'NO'} |")
    os.makedirs(os.path.dirname(args.out), exist_ok=True)
    with open(args.out, "w") as f:
        f.write("\n".join(lines) + "\n")
    print(args.out)
    return 0 if all(r[3] for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
