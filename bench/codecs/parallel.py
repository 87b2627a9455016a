#!/usr/bin/python3
"""Trials side by side: the program's road on a zip of the bench corpus at one
level, with "Parallel processing of tasks" unticked and ticked with N tasks,
against `7zz a -mx9` on the same files; wall time, peak memory, and whether
the results are the same bytes.

    bench/codecs/parallel.py [--variant small] [--levels normal] [--tasks 6]
                             [--part CATEGORY,...] [--out bench/results/parallel.md]

Installs 7zip and the corpus packages (bench/corpus/make-corpus.sh), builds
zembench and res/arc in build-bench/. An archive records the time it was
written, so for the byte comparison every archiver run of the program goes
through a res/arc that starts the real one with the tests' fixed clock
(tests/support/fixedclock) preloaded; nothing else of the run sees it.
"""
import argparse
import datetime
import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
ROOT = os.path.dirname(BENCH)
sys.path.insert(0, BENCH)
import bench  # noqa: E402  (measure, parse_driver, make_inputs, same_tree)


def log(msg):
    print(f"[parallel {datetime.datetime.now():%H:%M:%S}] {msg}", file=sys.stderr, flush=True)


def build(build_dir):
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DZEM_BENCH=ON"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j", "4", "--target", "zembench", "res_arc", "zem_fixedclock"],
                   check=True, stdout=subprocess.DEVNULL)


def find_file(root, name):
    for dirpath, _, files in os.walk(root):
        if name in files:
            return os.path.join(dirpath, name)
    raise SystemExit(f"{name} not found below {root}")


def program_folder(build_bin, folder, clock_lib):
    """res/ as the built one, with res/arc a starter of the real archiver
    under the fixed clock."""
    bench.program_dir(build_bin, folder)
    arc = os.path.join(folder, "res", "arc")
    real = os.path.realpath(arc)
    os.unlink(arc)
    with open(arc, "w") as f:
        f.write(f"#!/bin/sh\nLD_PRELOAD='{clock_lib}' exec '{real}' \"$@\"\n")
    os.chmod(arc, 0o755)
    return folder


def rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def measure_with_sum(argv, cwd, timeout):
    """bench.measure, and beside it the largest sum of the resident sets of
    the driver and every process below it, sampled four times a second."""
    peak = {"sum_kb": 0, "done": False}

    def sample():
        import time
        while not peak["done"]:
            me = os.getpid()
            driver = [c for c in bench.descendants(me)]
            total = sum(rss_kb(p) for p in driver)
            peak["sum_kb"] = max(peak["sum_kb"], total)
            time.sleep(0.25)

    import threading
    t = threading.Thread(target=sample, daemon=True)
    t.start()
    m = bench.measure(argv, cwd=cwd, timeout=timeout)
    peak["done"] = True
    t.join()
    m["sum_kb"] = peak["sum_kb"]
    return m


def earlier_run(folder):
    """The outcome a run of this script left in folder, when it left one."""
    try:
        with open(os.path.join(folder, "run.json")) as f:
            r = json.load(f)
        result = [n for n in os.listdir(os.path.join(folder, "item")) if n.endswith("_optimized.arc")]
        with open(os.path.join(folder, "item", result[0]), "rb") as f:
            r["bytes"] = f.read()
        r.setdefault("sum_kb", 0)
        return r
    except (OSError, IndexError, ValueError):
        return None


def program_run(build_bin, clock_lib, source, level, tasks, folder, corpus, timeout):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    prog = program_folder(build_bin, os.path.join(folder, "prog"), clock_lib)
    item_dir = os.path.join(folder, "item")
    os.makedirs(item_dir)
    item = os.path.join(item_dir, os.path.basename(source))
    shutil.copy(source, item)
    argv = [os.path.join(build_bin, "zembench"), "--program-dir", prog, "--level", level]
    if tasks:
        argv += ["--tasks", str(tasks)]
    m = measure_with_sum(argv + [item], prog, timeout)
    info = bench.parse_driver(m["out"])
    r = {"level": level, "tasks": tasks, "seconds": m["seconds"], "peak_kb": m["peak_kb"], "sum_kb": m["sum_kb"],
         "size": None,
         "bytes": None, "roundtrip": None, "note": "", "leftovers": None}
    if m["timed_out"]:
        r["note"] = f"stopped after {timeout} s"
    elif info.get("status") != "done":
        r["note"] = f"no result ({info.get('line', m['err'][-200:])})"
    else:
        result = info["result"]
        with open(result, "rb") as f:
            r["bytes"] = f.read()
        r["size"] = len(r["bytes"])
        out_dir = os.path.join(folder, "unpacked")
        x = subprocess.run([os.path.join(prog, "res", "arc"), "x", result, "-dp" + out_dir], cwd=prog,
                           capture_output=True)
        ok, note = bench.same_tree(corpus, out_dir) if os.path.isdir(out_dir) else (False, "nothing unpacked")
        r["roundtrip"] = ok and x.returncode == 0
        r["note"] = note
        shutil.rmtree(out_dir, ignore_errors=True)
    # What the run left in res/ and beside the input, with sizes.
    left = []
    for base in (os.path.join(prog, "res"), item_dir):
        for name in sorted(os.listdir(base)):
            path = os.path.join(base, name)
            if os.path.isfile(path) and not os.path.islink(path) and name != "arc":
                left.append(f"{os.path.basename(base)}/{name} {os.path.getsize(path)}")
    r["leftovers"] = left
    with open(os.path.join(folder, "run.json"), "w") as f:
        json.dump({k: v for k, v in r.items() if k != "bytes"}, f)
    log(f"{level} tasks={tasks or 'unticked'}: {r['size']} bytes, {r['seconds']:.1f} s, "
        f"{r['peak_kb'] // 1024} MB, round-trip {r['roundtrip']} {r['note']}")
    return r


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--variant", default="small")
    ap.add_argument("--levels", default="normal")
    ap.add_argument("--tasks", type=int, default=6)
    ap.add_argument("--part", default="", help="only these top folders of the corpus (comma-separated)")
    ap.add_argument("--work", default="/tmp/zem-parallel")
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--timeout", type=int, default=7200)
    ap.add_argument("--out", default=os.path.join(BENCH, "results", "parallel.md"))
    ap.add_argument("--reuse-unticked", action="store_true",
                    help="take the unticked run a former run of this script left in the work folder")
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)

    subprocess.run(["bash", "-c", "dpkg-query -W 7zip >/dev/null 2>&1 || "
                    "(apt-get update && apt-get install -y --no-install-recommends 7zip)"], check=True)
    build(args.build)
    build_bin = os.path.join(args.build, "bin")
    clock_lib = find_file(args.build, "libzem_fixedclock.so")

    full = os.path.join(args.work, "corpus-" + args.variant)
    if not os.path.isdir(full):
        subprocess.run(["bash", os.path.join(BENCH, "corpus", "make-corpus.sh"), args.variant, full], check=True)
    corpus = full
    name = args.variant
    if args.part:
        parts = args.part.split(",")
        corpus = os.path.join(args.work, "corpus-part-" + "-".join(parts))
        if not os.path.isdir(corpus):
            os.makedirs(corpus)
            for p in parts:
                shutil.copytree(os.path.join(full, p), os.path.join(corpus, p), symlinks=True)
        name = args.variant + "-" + "-".join(parts)
    files = bench.tree_files(corpus)
    corpus_bytes = sum(os.path.getsize(p) for p in files.values())
    _, inputs = bench.make_inputs(corpus, os.path.join(args.work, "inputs-" + name), name)
    zip_path = inputs["zip"]

    seven = os.path.join(args.work, "7zz-mx9.7z")
    if os.path.exists(seven):
        os.remove(seven)
    m7 = bench.measure(["7zz", "a", "-t7z", "-mx9", "-bd", "-bso0", seven] + bench.top_entries(corpus), cwd=corpus,
                       timeout=args.timeout)
    seven_size = os.path.getsize(seven)
    log(f"7zz -mx9: {seven_size} bytes, {m7['seconds']:.1f} s")

    rows = []
    for level in args.levels.split(","):
        one = earlier_run(os.path.join(args.work, f"{level}-1")) if args.reuse_unticked else None
        if one is None:
            one = program_run(build_bin, clock_lib, zip_path, level, 0, os.path.join(args.work, f"{level}-1"),
                              corpus, args.timeout)
        many = program_run(build_bin, clock_lib, zip_path, level, args.tasks,
                           os.path.join(args.work, f"{level}-{args.tasks}"), corpus, args.timeout)
        rows.append((level, one, many))

    nproc = os.cpu_count()
    lines = ["# Trials side by side", "",
             f"Written by `bench/codecs/parallel.py` on {datetime.datetime.utcnow():%Y-%m-%d %H:%M} UTC, "
             f"{nproc} cores, other work running on the machine at the same time.", "",
             f"Input: the zip (`7zz a -tzip -mx5`, {os.path.getsize(zip_path):,} bytes) of the {args.variant} bench "
             f"corpus" + (f", only its folders {', '.join(args.part.split(','))}" if args.part else "") +
             f": {len(files)} files, {corpus_bytes:,} bytes. The program's level is picked in the window's "
             f"level list; \"unticked\" is the designed window, \"{args.tasks} tasks\" has \"Parallel processing "
             f"of tasks\" ticked with the task count at {args.tasks}; every other option as the window starts "
             f"(packing limit 2000 MB). `7zz a -mx9` packs the same files, alone.", "",
             "| run | size, bytes | vs 7zz -mx9 | wall, s | × 7zz wall | peak MiB | peak sum MiB | round-trip |",
             "|---|---:|---:|---:|---:|---:|---:|---|",
             f"| 7zz a -mx9 | {seven_size:,} | +0.0% | {m7['seconds']:.1f} | 1.0 | {m7['peak_kb'] // 1024} | — | — |"]
    verdicts = []
    for level, one, many in rows:
        for label, r in ((f"{level}, unticked", one), (f"{level}, {args.tasks} tasks", many)):
            if r["size"] is None:
                lines.append(f"| {label} | — | — | {r['seconds']:.1f} | — | {r['peak_kb'] // 1024} | "
                             f"{r['sum_kb'] // 1024} | {r['note']} |")
                continue
            rel = (r["size"] - seven_size) / seven_size * 100
            lines.append(f"| {label} | {r['size']:,} | {rel:+.1f}% | {r['seconds']:.1f} | "
                         f"{r['seconds'] / m7['seconds']:.1f} | {r['peak_kb'] // 1024} | {r['sum_kb'] // 1024} | "
                         f"{'yes' if r['roundtrip'] else 'NO: ' + r['note']} |")
        same = one["bytes"] is not None and one["bytes"] == many["bytes"]
        same_left = one["leftovers"] == many["leftovers"]
        speedup = one["seconds"] / many["seconds"] if many["seconds"] else 0
        ratio = many["seconds"] / m7["seconds"]
        verdicts.append(
            f"- {level}: {args.tasks} tasks {speedup:.2f} × faster than unticked (goal ≥ 4: "
            f"{'met' if speedup >= 4 else 'missed'}); {ratio:.1f} × the wall time of 7zz -mx9 (goal ≤ 10: "
            f"{'met' if ratio <= 10 else 'missed'}); result {'the same bytes' if same else 'DIFFERENT bytes'}; "
            f"files left in res/ and beside the input {'the same' if same_left else 'DIFFERENT'} "
            f"({'; '.join(many['leftovers'])}).")
    lines += ["", *verdicts, "",
              "Wall time is the whole driver run (window start-up, unpacking, every trial, the final packing). "
              "Peak MiB is the largest resident set of any single process of the run (ru_maxrss); peak sum MiB "
              "the largest sum of the resident sets of the driver and all its archivers at one moment, sampled "
              "four times a second. The archivers run side by side each have the packing limit divided by the "
              "task count (`-lc333mb` with 6 tasks) and together never declare more than the limit (2000 MB)."]
    with open(args.out, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))


if __name__ == "__main__":
    main()
