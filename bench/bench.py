#!/usr/bin/python3
"""The benchmark: the program, driven through its real window at every item
of its level list, against what a user would run instead (7-Zip, xz, zstd,
zpaq, 7-Zip's PPMd for text) on one fixed corpus of real files, as a whole
and kind by kind. Started by bench/run, which builds the driver and installs
the tools first.

Every measured command runs as a child of this script; its wall time is
taken around the whole run, its CPU time is the user and system time of it
and every process below it that was waited for, and its peak memory is the largest resident
set (VmHWM) that any single process of the run reached: the kernel's
ru_maxrss of the reaped child, which covers the child and every descendant
that was waited for (for the program: the window process and each archiver
run it started), as GNU time -v reports it. It is not the sum of processes
that ran at the same time (the program runs its archivers one at a time).
"""
import argparse
import datetime
import filecmp
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# The window's level list (the rows of src/shared/presets.cpp, numbered as
# zembrick-cli --preset numbers them), item by item: the benchmark's name of
# each row and the item's index. "(freearc)" items by their level word,
# "(external)" presets with an x- prefix.
PRESETS = {
    "fastest": 0, "fast": 1, "normal": 2, "good": 3, "best": 4, "ultra": 5, "extreme": 6, "extreme2": 7,
    "x-balance": 8, "x-asym": 9, "x-fast": 10, "x-best": 11, "x-ultra": 12, "x-extreme": 13,
}
LEVELS = list(PRESETS)
# The designed level: the one the README's table shows first, and the one
# each kind of file is measured with on its own.
DESIGNED = "x-balance"
INPUT_KINDS = ["zip", "tgz", "txz", "7z"]
SUFFIX = {"zip": ".zip", "tgz": ".tar.gz", "txz": ".tar.xz", "7z": ".7z"}
# A compressed tar is made from the corpus tar with the tool and level a user would pick.
TAR_PACKERS = {"tgz": ["gzip", "-6", "-n", "-c"], "txz": ["xz", "-9", "-c"]}
# The corpus's top folders, by the kind of data they hold.
KINDS = {
    "text": ["text", "src"],
    "executables": ["elf", "pe"],
    "images": ["raw"],
    "audio": ["audio"],
    "already compressed": ["img", "pdf", "office", "nested", "packed"],
}
DEFAULT_TIMEOUT = 3600


def log(msg):
    print(f"[bench {datetime.datetime.now():%H:%M:%S}] {msg}", file=sys.stderr, flush=True)


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        for c in children.get(p, []):
            found.append(c)
            todo.append(c)
    return found


def measure(argv, cwd=None, stdout=None, timeout=None):
    """Runs argv; returns dict(rc, seconds, peak_kb, timed_out, out)."""
    out_file = open(stdout, "wb") if stdout else subprocess.PIPE
    start = time.monotonic()
    proc = subprocess.Popen(argv, cwd=cwd, stdout=out_file, stderr=subprocess.PIPE,
                            start_new_session=True)
    # Drain output in the background so a chatty tool never blocks.
    import threading
    captured = {"out": b"", "err": b""}

    def drain(stream, key):
        captured[key] = stream.read()

    threads = []
    if proc.stdout:
        threads.append(threading.Thread(target=drain, args=(proc.stdout, "out")))
    threads.append(threading.Thread(target=drain, args=(proc.stderr, "err")))
    for t in threads:
        t.start()
    timed_out = False
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            break
        if timeout and time.monotonic() - start > timeout:
            timed_out = True
            # The program puts each archiver run in its own process group:
            # stop the whole tree, children first.
            for p in reversed(descendants(proc.pid)):
                try:
                    os.kill(p, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            pid, status, usage = os.wait4(proc.pid, 0)
            break
        time.sleep(0.05)
    seconds = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    for t in threads:
        t.join()
    if stdout:
        out_file.close()
    return {"rc": proc.returncode, "seconds": seconds, "peak_kb": usage.ru_maxrss,
            "cpu": usage.ru_utime + usage.ru_stime,
            "timed_out": timed_out, "out": captured["out"].decode(errors="replace"),
            "err": captured["err"].decode(errors="replace")}


def tree_files(root):
    files = {}
    for base, dirs, names in os.walk(root):
        for n in names:
            full = os.path.join(base, n)
            files[os.path.relpath(full, root)] = full
    return files


def part_files(corpus, tops):
    """The corpus files below the given top folders: relative path -> path."""
    files = {}
    for top in tops:
        for rel, full in tree_files(os.path.join(corpus, top)).items():
            files[os.path.join(top, rel)] = full
    return files


def same_tree(want, got_root):
    """(ok, note): got_root holds the same relative paths as want, with the
    same bytes."""
    got = tree_files(got_root)
    # A result may hold the tree below one folder of its own.
    if set(got) != set(want):
        tops = os.listdir(got_root)
        if len(tops) == 1 and os.path.isdir(os.path.join(got_root, tops[0])):
            got = tree_files(os.path.join(got_root, tops[0]))
    missing = sorted(set(want) - set(got))
    extra = sorted(set(got) - set(want))
    if missing or extra:
        return False, f"{len(missing)} missing, {len(extra)} extra (e.g. {(missing + extra)[:2]})"
    differ = [rel for rel in sorted(want) if not filecmp.cmp(want[rel], got[rel], shallow=False)]
    if differ:
        return False, f"{len(differ)} files differ (e.g. {differ[:2]})"
    return True, f"{len(want)} files identical"


def size_of(files):
    return sum(os.path.getsize(p) for p in files.values())


def load_now():
    return round(os.getloadavg()[0], 1)


def make_inputs(corpus, entries, folder, name, kinds=INPUT_KINDS):
    """The archives a user would drop, made once per corpus (or part of it),
    and the tar the stream compressors get."""
    os.makedirs(folder, exist_ok=True)
    inputs = {}
    tar = os.path.join(folder, name + ".tar")
    if not os.path.exists(tar):
        subprocess.run(["tar", "--sort=name", "--mtime=@1577836800", "--owner=0", "--group=0",
                        "--numeric-owner", "-cf", tar + ".part", "-C", corpus] + entries, check=True)
        os.replace(tar + ".part", tar)
    for kind in kinds:
        path = os.path.join(folder, name + SUFFIX[kind])
        if not os.path.exists(path):
            part = path + ".part." + ("zip" if kind == "zip" else "7z")
            if kind in TAR_PACKERS:
                with open(path + ".part", "wb") as f:
                    subprocess.run(TAR_PACKERS[kind] + [tar], stdout=f, check=True)
                part = path + ".part"
            else:
                subprocess.run(["7zz", "a", "-t" + kind, "-mx5", "-bd", "-bso0", part] + entries,
                               cwd=corpus, check=True)
            os.replace(part, path)
        inputs[kind] = path
    return tar, inputs


def fresh(path):
    if os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.exists(path):
        os.remove(path)


def run_peer(tool, level, part, want, tar, corpus, entries, folder, verify, timeout):
    """One outside tool on the files of a part of the corpus (their own
    folders for 7-Zip and zpaq, the tar for the stream compressors): packed,
    unpacked, compared."""
    os.makedirs(folder, exist_ok=True)
    slug = re.sub(r"[^A-Za-z0-9]+", "_", f"{tool}{level}{part}")
    out = os.path.join(folder, slug + ".out")
    xdir = os.path.join(folder, slug + ".x")
    fresh(xdir)
    stdout = None
    if tool.startswith("7zz"):
        method = ["-m0=PPMd", "-mx9"] if "PPMd" in tool else ["-mx9"]
        pack = (["7zz", "a", "-t7z"] + method + ["-bd", "-bso0", out + ".7z"] + entries, corpus)
        out += ".7z"
        unpack = (["7zz", "x", "-bd", "-bso0", "-y", "-o" + xdir, out], folder, None)
    elif tool.startswith("xz"):
        pack = (["xz", "-9e", "-c", tar], None)
        stdout = out
        unpack = (["xz", "-dc", out], None, xdir + ".tar")
    elif tool.startswith("zstd"):
        pack = (["zstd", "-19", "--long", "-q", "-c", tar], None)
        stdout = out
        unpack = (["zstd", "-d", "--long", "-q", "-c", out], None, xdir + ".tar")
    elif tool.startswith("zpaq"):
        out += ".zpaq"
        pack = (["zpaq", "a", out] + entries + [level], corpus)
        unpack = (["zpaq", "x", out, "-to", xdir], folder, None)
    else:
        raise ValueError(tool)
    # The archive under the name it is written to: 7zz a and zpaq a add to
    # an archive left by an earlier run (zpaq then adds nothing in 0.1 s).
    fresh(out)
    m = measure(pack[0], cwd=pack[1], stdout=stdout, timeout=timeout)
    r = {"tool": tool, "level": level, "input": part, "part_bytes": size_of(want), "size": None,
         "seconds": m["seconds"], "cpu": m["cpu"], "peak_kb": m["peak_kb"], "unpack_seconds": None,
         "unpack_cpu": None, "roundtrip": None, "note": "", "tasks": 1, "load": load_now(),
         "timed_out": m["timed_out"]}
    if m["timed_out"]:
        r["note"] = f"did not finish within {timeout:.0f} s"
    elif m["rc"] != 0:
        r["note"] = f"exit {m['rc']}: {m['err'].strip()[-200:]}"
    else:
        r["size"] = os.path.getsize(out)
        if verify:
            os.makedirs(xdir, exist_ok=True)
            u = measure(unpack[0], cwd=unpack[1], stdout=unpack[2], timeout=timeout)
            r["unpack_seconds"], r["unpack_cpu"] = u["seconds"], u["cpu"]
            if u["rc"] != 0 or u["timed_out"]:
                r["roundtrip"], r["note"] = False, f"unpacking failed: exit {u['rc']} {u['err'].strip()[-200:]}"
            elif unpack[2]:
                same = filecmp.cmp(unpack[2], tar, shallow=False)
                r["roundtrip"], r["note"] = same, "tar identical" if same else "tar differs"
            else:
                r["roundtrip"], r["note"] = same_tree(want, xdir)
    fresh(xdir)
    fresh(xdir + ".tar")
    log(f"{tool} {level} on {part}: {r['size']} bytes, {r['seconds']:.1f} s, cpu {r['cpu']:.1f} s, "
        f"{r['peak_kb'] // 1024} MB, round-trip {r['roundtrip']} {r['note']}")
    return r


# The peers over the whole corpus, and which of them measure each kind.
PEERS = [("7zz a -mx9", "-mx9"), ("xz -9e (tar)", "-9e"), ("zstd -19 --long (tar)", "-19"),
         ("zpaq a", "-m4"), ("zpaq a", "-m5")]
KIND_PEERS = [("7zz a -mx9", "-mx9"), ("xz -9e (tar)", "-9e"), ("zstd -19 --long (tar)", "-19")]
TEXT_PEER = ("7zz a -m0=PPMd -mx9", "PPMd")
PEER_NAMES = {"7zz": ("7zz a -mx9", "-mx9"), "xz": ("xz -9e (tar)", "-9e"), "zstd": ("zstd -19 --long (tar)", "-19"),
              "zpaq-m4": ("zpaq a", "-m4"), "zpaq-m5": ("zpaq a", "-m5"), "ppmd": TEXT_PEER}


def program_dir(build_bin, folder):
    """A program folder of its own for one run: res/ links to the built files."""
    res = os.path.join(folder, "res")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(res)
    built = os.path.join(build_bin, "res")
    for name in os.listdir(built):
        target = os.path.realpath(os.path.join(built, name))
        os.symlink(target, os.path.join(res, name))
    return folder


def parse_driver(text):
    fields = {}
    for m in re.finditer(r'(\w+)=("(?:[^"\\]|\\.)*"|\S+)', text):
        v = m.group(2)
        if v.startswith('"'):
            v = v[1:-1].replace('\\"', '"').replace("\\\\", "\\")
        fields[m.group(1)] = v
    return fields


def program_run(build_bin, want, tar, kind, source, level, folder, timeout, tasks=1):
    """The window offscreen: the input dropped, the level picked, Start!
    pressed; then the result unpacked by res/arc and compared."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    prog = program_dir(build_bin, os.path.join(folder, "prog"))
    item_dir = os.path.join(folder, "item")
    os.makedirs(item_dir)
    item = os.path.join(item_dir, os.path.basename(source))
    os.link(source, item) if os.stat(source).st_dev == os.stat(item_dir).st_dev else shutil.copy(source, item)
    driver = os.path.join(build_bin, "zembench")
    # More than one task ticks "Parallel processing of tasks" with that count.
    extra = ["--tasks", str(tasks)] if tasks > 1 else []
    m = measure([driver, "--program-dir", prog, "--preset", str(PRESETS[level])] + extra + [item], cwd=prog,
                timeout=timeout)
    info = parse_driver(m["out"])
    r = {"tool": "zembrick", "level": level, "input": kind, "input_size": os.path.getsize(source),
         "part_bytes": size_of(want), "size": None, "seconds": m["seconds"], "cpu": m["cpu"],
         "peak_kb": m["peak_kb"], "unpack_seconds": None, "unpack_cpu": None, "roundtrip": None,
         "note": "", "tasks": tasks, "load": load_now(), "timed_out": m["timed_out"],
         "line": info.get("line", ""), "memlimit_compress_mb": info.get("memlimit_compress"),
         "memlimit_decompress_mb": info.get("memlimit_decompress"), "preset": info.get("preset_text", "")}
    result = info.get("result")
    if m["timed_out"]:
        r["note"] = f"did not finish within {timeout:.0f} s"
    elif m["rc"] not in (0, 1) or not info:
        r["note"] = f"driver exit {m['rc']}: {(m['err'] or m['out']).strip()[-300:]}"
    elif info.get("status") != "done":
        copies = [n for n in os.listdir(item_dir) if "_optimized" in n]
        r["note"] = ("not smaller: the input was copied unchanged" if copies else "no result") + \
            f" ({info.get('line', '')})"
    else:
        r["size"] = os.path.getsize(result)
        out_dir = os.path.join(folder, "unpacked")
        x = measure([os.path.join(prog, "res", "arc"), "x", result, "-dp" + out_dir], cwd=prog, timeout=timeout)
        r["unpack_seconds"], r["unpack_cpu"] = x["seconds"], x["cpu"]
        ok, note = same_tree(want, out_dir) if os.path.isdir(out_dir) else (False, "nothing unpacked")
        got = tree_files(out_dir) if os.path.isdir(out_dir) else {}
        if not ok and source.endswith((".tar.gz", ".tar.xz")) and len(got) == 1 and next(iter(got)).endswith(".tar"):
            # A result that kept the compressed tar's one tar gives that tar back.
            same = filecmp.cmp(next(iter(got.values())), tar, shallow=False)
            ok, note = same, "the tar inside the compressed tar, identical" if same else "the tar differs"
        if x["rc"] != 0 or x["timed_out"]:
            ok, note = False, f"arc x exit {x['rc']}; {note}"
        r["roundtrip"] = ok
        r["note"] = note
        shutil.rmtree(out_dir, ignore_errors=True)
    log(f"zembrick {kind} {level}: {r['size']} bytes, {m['seconds']:.1f} s, cpu {m['cpu']:.1f} s, "
        f"{m['peak_kb'] // 1024} MB, round-trip {r['roundtrip']} {r['note']}")
    # Keep the result and the log, drop the copies of the input.
    with open(os.path.join(folder, "driver.log"), "w") as f:
        f.write(m["out"] + "\n" + m["err"])
    os.remove(item)
    return r


LZMA_DICT = 128 << 20  # the window's default LZMA dictionary (d128mb)


def rep_check(corpus, build_bin, folder, timeout):
    """Duplicated large files: the repetition filter against none, through
    res/arc with the window's default dictionaries (rep 512 MB, LZMA 128 MB).
    The corpus files of 64 KB and more are laid down twice, one whole copy
    after the other, so each file's twin lies one copy away."""
    shutil.rmtree(folder, ignore_errors=True)
    data = os.path.join(folder, "data")
    big = sorted((p for p in tree_files(corpus).values() if os.path.getsize(p) >= 64 * 1024))
    for copy in ("first", "second"):
        for i, p in enumerate(big):
            dest = os.path.join(data, copy, f"{i:04d}_{os.path.basename(p)}")
            os.makedirs(os.path.dirname(dest), exist_ok=True)
            shutil.copy(p, dest)
    total = size_of(tree_files(data))
    arc = os.path.realpath(os.path.join(build_bin, "res", "arc"))
    rows = []
    for label, method in (("rep+lzma", "-m=rep:512mb+lzma:a1:d128mb:fb128"),
                          ("lzma alone", "-m=lzma:a1:d128mb:fb128")):
        out = os.path.join(folder, label.replace(" ", "_").replace("+", "_") + ".arc")
        m = measure([arc, "a", out, method, "-r", "-ep1", "-mt1", os.path.join(data, "*")], cwd=folder,
                    timeout=timeout)
        size = os.path.getsize(out) if os.path.exists(out) else None
        rows.append({"method": label, "args": method, "size": size, "seconds": m["seconds"],
                     "peak_kb": m["peak_kb"], "rc": m["rc"], "err": m["err"].strip()[-200:]})
        log(f"rep check {label}: {size} bytes, {m['seconds']:.1f} s")
    shutil.rmtree(data, ignore_errors=True)
    return {"files": len(big) * 2, "bytes": total, "distance": total // 2, "rows": rows}


def mb(n):
    return f"{n / 1048576:.2f}" if n is not None else "—"


def secs(x):
    return f"{x:.1f}" if x is not None else "—"


def level_order(r):
    return (LEVELS.index(r["level"]) if r["level"] in LEVELS else 99)


def row_line(r, corpus_bytes, ref):
    """One row of the main table; ref: the 7zz -mx9 size of the same part."""
    tool = r["tool"] if r["tool"] != "zembrick" else "zembrick"
    level = r["level"]
    if r["tool"] == "zembrick" and r.get("preset"):
        level = f"{r['level']}: {r['preset']}"
    part = r["input"]
    if r["size"]:
        share = f"{100 * r['size'] / corpus_bytes:.2f}" if r["part_bytes"] == corpus_bytes else \
            f"{100 * r['size'] / r['part_bytes']:.2f} of its part"
        vs = f"{r['size'] / ref:.3f}" if ref else "—"
        rt = {True: "yes", False: "NO: " + r["note"], None: "not checked"}[r["roundtrip"]]
        if r["roundtrip"] and "tar" in r["note"] and r["tool"] == "zembrick":
            rt = "yes (its tar)"
        size = f"{r['size']:,}"
    else:
        share = vs = size = "—"
        rt = r["note"] or "no result"
    commit = r.get("commit", "—") if r["tool"] == "zembrick" else "—"
    return (f"| {tool} | {part} | {level} | {r.get('tasks', 1)} | {commit} | {size} | {share} | {vs} | {secs(r['seconds'])} | "
            f"{secs(r.get('cpu'))} | {r['peak_kb'] / 1024:.0f} | {secs(r.get('unpack_seconds'))} | "
            f"{r.get('load', '—')} | {rt} |")


def write_report(res, path):
    corpus_bytes = res["corpus_bytes"]
    peers = [r for r in res["baselines"] if r["input"] == "corpus files"]
    seven = next((r["size"] for r in peers if r["tool"] == "7zz a -mx9"), None)
    zpaq5 = next((r["size"] for r in peers if r["tool"] == "zpaq a" and r["level"] == "-m5"), None)
    kind_rows = res.get("kinds", [])
    lines = []
    cats = ", ".join(f"{c} {b:,}" for c, b in res["category_bytes"].items())
    lines.append(f"Corpus **{res['variant']}**: {res['corpus_files']} real files from Debian packages, "
                 f"{corpus_bytes:,} bytes ({mb(corpus_bytes)} MiB), by folder: {cats} bytes "
                 "(`bench/corpus/" + res["variant"] + ".list` names each file's package; raw pictures, "
                 "the music WAVs, the docx/odt and the nested zips are made from package files by "
                 "`bench/corpus/derive.py`). Inputs dropped on the window: "
                 + ", ".join(f"{k} {v:,} bytes" for k, v in res["input_sizes"].items()) + ".")
    lines.append("")
    commits = sorted({r.get("commit") for r in res["program"] + kind_rows if r.get("commit")})
    built = (f"Built from {res.get('commit', 'unknown')}" if len(commits) <= 1 else
             "The program's rows were built from the commits of their column (the notes below name the runs "
             "that measured them; the load and the dates that follow are of the first)")
    lines.append(f"{built}. Machine: {res['cores']} cores, {res['mem_gb']} GiB, "
                 f"shared with other work (the notes say what ran beside): load average {res.get('load_start', '?')} at the start, "
                 f"{res.get('load_end', '?')} at the end (each row's load column: the 1-minute load average as "
                 "it ended). CPU time is therefore the fairer figure. "
                 f"Run {res['date']}" + (f" to {res['date_end']}" if res.get("date_end") else "") + "; "
                 "the outside tools at their own defaults (7zz and zpaq use all cores, xz and zstd one thread).")
    if res.get("parallel_jobs", 1) > 1 and len(commits) <= 1:  # a merged table's notes say it per run
        lines.append("")
        lines.append(f"The program's runs went {res['parallel_jobs']} at a time (each in its own folder), "
                     "sharing the cores, so their wall times are longer than alone; the outside tools on "
                     "this corpus ran before them, one at a time.")
    for note in res.get("notes", []):
        lines.append("")
        lines.append(note)
    lines.append("")
    lines.append("Tasks: the program's rows ran with the task count of their column; more than 1 means the "
                 "window's \"Parallel processing of tasks\" box was ticked with that count (`--tasks N`).")
    lines.append("")
    lines.append("| tool | input | level | tasks | commit | size, bytes | % of corpus | × 7zz -mx9 | wall, s | CPU, s | "
                 "peak MiB | unpack, s | load | round-trip |")
    lines.append("|---|---|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---|")
    kind_seven = {r["input"]: r["size"] for r in kind_rows if r["tool"] == "7zz a -mx9"}
    for r in res["baselines"]:
        ref = seven if r["input"] == "corpus files" else kind_seven.get(r["input"])
        lines.append(row_line(r, corpus_bytes, ref))
    # 7-Zip's PPMd measures the text part only: its ratio is to 7zz -mx9 on the same part.
    for r in kind_rows:
        if r["tool"] == TEXT_PEER[0]:
            lines.append(row_line(r, corpus_bytes, kind_seven.get(r["input"])))
    for r in sorted(res["program"], key=lambda r: (INPUT_KINDS.index(r["input"]) if r["input"] in INPUT_KINDS
                                                    else 9, level_order(r), r.get("tasks", 1))):
        lines.append(row_line(r, corpus_bytes, seven))
    lines.append("")
    lines.append("Wall time is from start to end of the command (for zembrick: the whole driver, window "
                 "start-up, unpacking the input, every trial and the final packing). CPU time is user + "
                 "system time of the command and every process below it that it waited for (`wait4`). Peak "
                 "memory is the largest resident set of any single process of the run (ru_maxrss, descendants "
                 "included), not a sum. Unpack: the wall time of `res/arc x`, `7zz x`, `xz -d`, `zstd -d`, "
                 "`zpaq x`; round-trip: what it gave compared byte for byte with the corpus (for a compressed "
                 "tar whose result kept its tar: with that tar). A row that ran out of its time limit says so.")
    if res["program"]:
        # What is measured and what is not, at a glance: a level and input
        # with no task count here has no row in the table above.
        lines.append("")
        lines.append("Rows measured, by level and input (the task counts that have a result; — none yet):")
        lines.append("")
        inputs = [k for k in INPUT_KINDS]
        names = {r["level"]: r["preset"] for r in res["program"] if r.get("preset")}
        lines.append("| level | " + " | ".join(inputs) + " |")
        lines.append("|---|" + "---|" * len(inputs))
        for level in LEVELS:
            cells = []
            for k in inputs:
                counts = sorted({r.get("tasks", 1) for r in res["program"]
                                 if r["level"] == level and r["input"] == k and r["size"]})
                cells.append(", ".join(f"{n} task{'s' if n > 1 else ''}" for n in counts) or "—")
            name = f"{level}: {names[level]}" if level in names else level
            lines.append(f"| {name} | " + " | ".join(cells) + " |")
    if kind_rows:
        lines.append("")
        lines.append(f"### By kind of file")
        lines.append("")
        lines.append(f"Each kind's folders packed alone: as a zip dropped on the window at "
                     f"{', '.join(res.get('kind_levels', [DESIGNED]))} and through the peers, so each kind's gain is measured, not estimated. Kinds: "
                     + "; ".join(f"{k} = {', '.join(v)}" for k, v in KINDS.items()) + ".")
        lines.append("")
        tools = []
        for r in kind_rows:
            t = r["tool"] if r["tool"] != "zembrick" else f"zembrick {r['level']}"
            if t not in tools:
                tools.append(t)
        lines.append("| kind | bytes | " + " | ".join(tools) + " | zembrick × 7zz | zembrick saves against 7zz, bytes | "
                     "share of the whole saving |")
        lines.append("|---|---:|" + "---:|" * len(tools) + "---:|---:|---:|")
        savings = {}
        for kind in KINDS:
            rows = [r for r in kind_rows if r["input"] == kind]
            z = next((r for r in rows if r["tool"] == "zembrick" and r["size"]), None)
            s7 = kind_seven.get(kind)
            if z and s7:
                savings[kind] = s7 - z["size"]
        total_saving = sum(savings.values())
        for kind in KINDS:
            rows = [r for r in kind_rows if r["input"] == kind]
            if not rows:
                continue
            cells = []
            for t in tools:
                r = next((r for r in rows if (r["tool"] if r["tool"] != "zembrick" else f"zembrick {r['level']}") == t),
                         None)
                if r is None:
                    cells.append("—")
                elif r["size"]:
                    flag = "" if r["roundtrip"] else " (round-trip NOT ok)" if r["roundtrip"] is False else ""
                    cells.append(f"{r['size']:,} ({100 * r['size'] / r['part_bytes']:.1f}%){flag}")
                else:
                    cells.append(r["note"] or "no result")
            z = next((r for r in rows if r["tool"] == "zembrick" and r["size"]), None)
            s7 = kind_seven.get(kind)
            ratio = f"{z['size'] / s7:.3f}" if z and s7 else "—"
            saved = f"{savings[kind]:,}" if kind in savings else "—"
            share = f"{100 * savings[kind] / total_saving:.0f}%" if kind in savings and total_saving > 0 else "—"
            lines.append(f"| {kind} | {rows[0]['part_bytes']:,} | " + " | ".join(cells) + f" | {ratio} | {saved} | {share} |")
        lines.append("")
        lines.append("Sizes with their share of the kind's bytes. The kinds packed one by one lose what a "
                     "whole archive shares between them (one header, matches across kinds), so their sum is "
                     "not the whole corpus's size.")
    lines.append("")
    lines.append("Targets, as measured (not tuned for):")
    lines.append("")
    # Every input that has rows: a merged table holds inputs its last run did not.
    for kind in [k for k in INPUT_KINDS if any(r["input"] == k for r in res["program"])]:
        for level, goal in (("normal", None), (DESIGNED, None)):
            for row in sorted((r for r in res["program"] if r["input"] == kind and r["level"] == level and r["size"]),
                              key=lambda r: r.get("tasks", 1)):
                if not seven:
                    continue
                d = 100 * (1 - row["size"] / seven)
                rel = f"{d:.1f}% smaller than" if d >= 0 else f"{-d:.1f}% larger than"
                extra = ""
                if level == "normal":
                    extra = " (target: never larger, at least 7% smaller): " + \
                        ("met" if d >= 7 else ("not larger, but short of 7%" if d >= 0 else "NOT met (larger)"))
                tasks = row.get("tasks", 1)
                lines.append(f"- {level}, {kind}, {tasks} task{'s' if tasks > 1 else ''}: {row['size']:,} bytes, "
                             f"{rel} 7zz -mx9{extra}")
        for ultra in sorted((r for r in res["program"] if r["input"] == kind and r["level"] == "ultra" and r["size"]),
                            key=lambda r: r.get("tasks", 1)):
            if not zpaq5:
                continue
            d = 100 * (ultra["size"] / zpaq5 - 1)
            lines.append(f"- ultra, {kind}, {ultra.get('tasks', 1)} task{'s' if ultra.get('tasks', 1) > 1 else ''}: "
                         f"{ultra['size']:,} bytes, {d:+.1f}% against zpaq -m5 (target: within 5%): "
                         f"{'met' if d <= 5 else 'NOT met'}")
    # The same corpus in another container should come out as small as from the zip.
    zips = {(r["level"], r.get("tasks", 1)): r["size"] for r in res["program"] if r["input"] == "zip" and r["size"]}
    for kind in [k for k in INPUT_KINDS if k != "zip"]:
        for row in sorted((r for r in res["program"] if r["input"] == kind and r["size"]), key=level_order):
            z = zips.get((row["level"], row.get("tasks", 1)))
            if not z:
                continue
            d = 100 * (row["size"] / z - 1)
            lines.append(f"- {row['level']}, {kind} against zip, {row.get('tasks', 1)} task{'s' if row.get('tasks', 1) > 1 else ''}: "
                         f"{row['size']:,} against {z:,} bytes, {d:+.2f}% (target: at most 0.5% larger): "
                         f"{'met' if d <= 0.5 else 'NOT met'}")
    limit = next((r.get("memlimit_compress_mb") for r in res["program"] if r.get("memlimit_compress_mb")), None)
    if res["program"]:
        peak = max(r["peak_kb"] for r in res["program"]) / 1024
        if limit:
            lines.append(f"- peak memory: largest process {peak:.0f} MiB against the window's packing limit "
                         f"of {limit} MB: {'within' if peak <= float(limit) else 'OVER'}")
    bad = [f"{r['input']}/{r['level']}" for r in res["program"] + kind_rows + res["baselines"] if r["roundtrip"] is False]
    lines.append(f"- round trip: {'every result that was made unpacked to the same bytes' if not bad else 'FAILED for ' + ', '.join(bad)}")
    rep = res.get("rep_check")
    if rep:
        sizes = {r["method"]: r["size"] for r in rep["rows"]}
        a, b = sizes.get("rep+lzma"), sizes.get("lzma alone")
        if a and b:
            lines.append(f"- repetition filter, {rep['files']} files of the {rep.get('corpus', 'same')} corpus "
                         f"of 64 KB and more, each present twice ({rep['bytes']:,} bytes), through res/arc: "
                         f"rep+lzma {a:,} bytes against lzma alone {b:,} bytes, {100 * a / b:.1f}% (target: at most half)")
    missing = [f"{k}/{l}" for k in res["inputs_run"] for l in res["levels_run"]
               if not any(r["input"] == k and r["level"] == l for r in res["program"])]
    if missing:
        lines.append(f"- not run (left for a later run with `--resume`): {', '.join(missing)}")
    text = "\n".join(lines) + "\n"
    with open(path, "w") as f:
        f.write("# Benchmark results\n\nWritten by `bench/run " + res["variant"] + "`.\n\n" + text)
    return text


def plot(res, path):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        from matplotlib.lines import Line2D
        from matplotlib.transforms import Bbox
        from matplotlib.text import Text
    except ImportError:
        log("no matplotlib: no plot (apt-get install python3-matplotlib)")
        return
    rows = [r for r in res["baselines"] if r["input"] == "corpus files"] + res["program"]
    if not any(r["size"] for r in rows):
        log("no whole-corpus rows: no plot")
        return
    fig, ax = plt.subplots(figsize=(11, 7), dpi=110)
    # One marker per tool; the program's levels by colour, a thick edge for
    # more than one task.
    markers = {"zembrick": "o", "7zz": "D", "xz": "s", "zstd": "^", "zpaq": "v"}
    cmap = plt.get_cmap("tab20")
    colours = {l: cmap(i % 20) for i, l in enumerate(LEVELS)}
    points = []
    for r in rows:
        if not r["size"]:
            continue
        tool = r["tool"].split()[0]
        x, y = r["seconds"], r["size"] / 1048576
        if tool == "zembrick":
            tasks = r.get("tasks", 1)
            ax.scatter(x, y, marker=markers[tool], s=45, color=colours.get(r["level"], "black"), alpha=0.85,
                       edgecolors="black", linewidths=1.6 if tasks > 1 else 0.4, zorder=3)
            label = f"{r['level']} ({r['input']}{f', {tasks} tasks' if tasks > 1 else ''})"
            points.append((x, y, label, 6.5))
        else:
            ax.scatter(x, y, marker=markers.get(tool, "x"), s=45, color="tab:gray", zorder=3)
            points.append((x, y, f"{r['tool'].replace(' (tar)', '')} {r['level'] if tool == 'zpaq' else ''}".strip(),
                           7.5))
    handles = [Line2D([], [], marker=m, color="tab:gray" if t != "zembrick" else "tab:blue", linestyle="",
                      label=t) for t, m in markers.items()]
    handles.append(Line2D([], [], marker="o", color="white", markeredgecolor="black", markeredgewidth=1.6,
                          linestyle="", label="zembrick, several tasks"))
    legend = ax.legend(handles=handles, fontsize=8, loc="upper right")
    ax.set_xscale("log")
    dates = sorted({r["date"] for r in res["program"] if r.get("date")} | {res["date"]})
    if len({r.get("commit") for r in res["program"] if r.get("commit")}) > 1:
        # A table merged from several runs: each row's load is in the table.
        ax.set_xlabel("wall time, s (log scale; rows of several runs, each row's machine load in the table)")
        when = f"runs of {dates[0][:10]} to {dates[-1][:10]}"
    else:
        ax.set_xlabel(f"wall time, s (log scale; machine load {res.get('load_start', '?')}–{res.get('load_end', '?')})")
        when = res["date"]
    ax.set_ylabel("output size, MiB")
    ax.set_title(f"Corpus {res['variant']} ({res['corpus_bytes'] / 1048576:.1f} MiB), {when}: size against time")
    ax.grid(True, which="both", alpha=0.3)
    ax.margins(x=0.12, y=0.08)
    fig.tight_layout()
    place_labels(fig, ax, points, [legend], Bbox, Text)
    fig.savefig(path)
    log(f"plot written: {path}")


def place_labels(fig, ax, points, keep_clear, Bbox, Text):
    """Puts each point's label where it covers no other label, marker or the
    legend: the first free place of a ring of places around the point, further
    out with a leader line when the near ones are taken."""
    fig.canvas.draw()
    renderer = fig.canvas.get_renderer()
    frame = ax.get_window_extent(renderer)
    taken = [a.get_window_extent(renderer) for a in keep_clear]
    for x, y in ((p[0], p[1]) for p in points):
        px, py = ax.transData.transform((x, y))
        taken.append(Bbox.from_extents(px - 5, py - 5, px + 5, py + 5))
    near = [(5, -10), (5, 4), (-5, -10), (-5, 4)]
    rings = [(dx, dy) for step in range(1, 9) for dy in (-10 - 9 * step, 4 + 9 * step) for dx in (5, -5)]
    rings += [(dx, dy) for step in range(1, 5) for dy in (-10 - 9 * step, 4 + 9 * step) for dx in (40, -40)]
    # Crowded points first: they have the fewest free places.
    order = sorted(range(len(points)), key=lambda i: -sum(
        abs(points[i][0] / points[j][0] - 1) < 0.5 and abs(points[i][1] - points[j][1]) < 0.3 for j in range(len(points))))
    for i in order:
        x, y, text, size = points[i]
        placed = None
        for dx, dy in near + rings:
            far = (dx, dy) not in near
            ann = ax.annotate(text, (x, y), textcoords="offset points", xytext=(dx, dy), fontsize=size,
                              ha="left" if dx > 0 else "right",
                              arrowprops=dict(arrowstyle="-", color="0.5", lw=0.5) if far else None)
            # The text's own box: the leader line may cross markers.
            ann.update_positions(renderer)
            box = Text.get_window_extent(ann, renderer)
            if (frame.contains(box.x0, box.y0) and frame.contains(box.x1, box.y1)
                    and not any(box.overlaps(t) for t in taken)):
                placed = box
                break
            ann.remove()
        if placed is None:  # nowhere free: the plain place, overlapping
            log(f"plot: no free place for {text}")
            ann = ax.annotate(text, (x, y), textcoords="offset points", xytext=near[0], fontsize=size)
            placed = Text.get_window_extent(ann, renderer)
        taken.append(placed)


def git_state():
    """The commit the program was built from, and whether the tree had changes."""
    try:
        head = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], capture_output=True,
                              text=True).stdout.strip()
        dirty = subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--", "src", "tools"],
                               capture_output=True, text=True).stdout.strip()
        return head + (" with uncommitted changes in src/ or tools/" if dirty else "")
    except OSError:
        return "unknown"


def key(r):
    """A row's place in a results file: the same tool, level and input with
    another task count is another row."""
    return (r["tool"], r["level"], r["input"], r.get("tasks", 1))


def merge(res, path):
    """Takes the finished rows of another results file of the same corpus
    into res; each keeps the commit and date it was measured on, and
    replaces a row of res in the same place."""
    with open(path) as f:
        other = json.load(f)
    if other.get("variant") != res["variant"]:
        raise SystemExit(f"{path} measured the {other.get('variant')} corpus, not {res['variant']}")
    taken = 0
    for section in ("baselines", "program", "kinds"):
        for r in other.get(section, []):
            if not r.get("size"):
                continue
            r.setdefault("commit", other.get("commit", "unknown"))
            r.setdefault("date", other.get("date"))
            res[section] = [o for o in res.get(section, []) if key(o) != key(r)] + [r]
            taken += 1
    log(f"merged {taken} rows from {path}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--variant", default="small", choices=["small", "full"])
    ap.add_argument("--levels", default=",".join(LEVELS),
                    help="program levels, from: " + ",".join(LEVELS) + " (x-: the \"(external)\" presets)")
    ap.add_argument("--inputs", default=",".join(INPUT_KINDS))
    ap.add_argument("--kinds", default=",".join(KINDS),
                    help="kinds of file measured alone (comma-separated; empty: none): " + ",".join(KINDS))
    ap.add_argument("--kind-levels", default=DESIGNED, help="program levels for the kinds measured alone")
    ap.add_argument("--tasks", type=int, default=1,
                    help="tasks of the window's \"Parallel processing of tasks\" (more than 1 ticks the box)")
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--work", default=os.path.join(HERE, "work"))
    ap.add_argument("--results", default=os.path.join(HERE, "results"))
    ap.add_argument("--name", default=None, help="results file stem (default: results, results-full)")
    ap.add_argument("--timeout", type=float, default=DEFAULT_TIMEOUT,
                    help=f"seconds per measured command (default {DEFAULT_TIMEOUT}; 0: none)")
    ap.add_argument("--resume", action="store_true",
                    help="keep the rows of the results file that finished, or ran out of a time limit as long as this one; run the rest")
    ap.add_argument("--report-only", action="store_true",
                    help="write the table and the plot again from the results file; run nothing")
    ap.add_argument("--merge", default="",
                    help="with --report-only: take the finished rows of these results files (comma-separated) "
                         "into this one, each with its own commit and date, then write the table")
    ap.add_argument("--peers", default=",".join(PEER_NAMES),
                    help="outside tools to run, from: " + ",".join(PEER_NAMES) + " (ppmd: the text part only)")
    ap.add_argument("--no-baselines", action="store_true")
    ap.add_argument("--no-program", action="store_true", help="only the outside tools")
    ap.add_argument("--no-verify", action="store_true", help="skip the baselines' round-trip")
    ap.add_argument("--rep-check", action="store_true",
                    help="also the repetition filter check (doubles the full corpus: about 290 MB)")
    ap.add_argument("--no-rep-check", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--rep-corpus", default="full", choices=["small", "full"],
                    help="corpus whose files are doubled for the repetition filter check")
    ap.add_argument("--jobs", type=int, default=1,
                    help="program runs at the same time (each in its own folder); times then share the cores")
    args = ap.parse_args()
    levels = [l for l in args.levels.split(",") if l]
    kinds = [k for k in args.inputs.split(",") if k]
    file_kinds = [k for k in args.kinds.split(",") if k]
    kind_levels = [l for l in args.kind_levels.split(",") if l]
    for l in levels + kind_levels:
        if l not in PRESETS:
            ap.error(f"unknown level {l}; the levels: {', '.join(LEVELS)}")
    for k in file_kinds:
        if k not in KINDS:
            ap.error(f"unknown kind {k}; the kinds: {', '.join(KINDS)}")
    peer_set = {PEER_NAMES[p] for p in args.peers.split(",") if p in PEER_NAMES}
    if not 1 <= args.tasks <= 6:
        ap.error("--tasks takes 1 to 6, as the window's task count")
    if args.no_program:
        levels = []
    build_bin = os.path.join(os.path.abspath(args.build), "bin")
    timeout = args.timeout or None
    stem = args.name or ("results" if args.variant == "small" else "results-full")
    # plot.png and plot-full.png for the two main tables; a named run's plot
    # keeps its whole name, so two runs never write the same picture.
    plot_path = os.path.join(args.results, {"results": "plot.png", "results-full": "plot-full.png"}.get(
        stem, f"plot-{stem}.png"))

    if args.report_only:
        json_path = os.path.join(args.results, stem + ".json")
        with open(json_path) as f:
            res = json.load(f)
        for r in res["program"] + res.get("kinds", []):
            r.setdefault("commit", res.get("commit", "unknown"))
        if args.merge:
            for path in args.merge.split(","):
                merge(res, path)
            with open(json_path + ".part", "w") as f:
                json.dump(res, f, indent=1)
            os.replace(json_path + ".part", json_path)
        print(write_report(res, os.path.join(args.results, stem + ".md")))
        plot(res, plot_path)
        return

    work = os.path.join(args.work, args.variant)
    corpus = os.path.join(work, "corpus")
    log(f"corpus {args.variant} -> {corpus}")
    subprocess.run(["bash", os.path.join(HERE, "corpus", "make-corpus.sh"), args.variant, corpus], check=True)
    name = f"corpus-{args.variant}"
    entries = sorted(os.listdir(corpus))
    tar, inputs = make_inputs(corpus, entries, os.path.join(work, "inputs"), name)
    everything = tree_files(corpus)
    os.makedirs(args.results, exist_ok=True)
    json_path = os.path.join(args.results, stem + ".json")
    old = {}
    if args.resume and os.path.exists(json_path):
        with open(json_path) as f:
            prev = json.load(f)
        if prev.get("variant") == args.variant:
            for section in ("baselines", "program", "kinds"):
                for r in prev.get(section, []):
                    # A row that ran out of a shorter time limit runs again.
                    if r.get("size") or (r.get("timed_out") and timeout is not None and r["seconds"] >= timeout - 1):
                        old[(section,) + key(r)] = r
            log(f"resuming: {len(old)} finished rows kept from {json_path}")
    res = {"variant": args.variant, "date": datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M UTC"),
           "cores": os.cpu_count(), "commit": git_state(), "load_start": load_now(),
           "mem_gb": round(os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30),
           "corpus_files": len(everything), "corpus_bytes": size_of(everything),
           "category_bytes": {e: size_of(part_files(corpus, [e])) for e in entries},
           "input_sizes": {k: os.path.getsize(inputs[k]) for k in INPUT_KINDS},
           "levels_run": levels, "inputs_run": kinds, "baselines": [], "program": [], "kinds": [],
           "parallel_jobs": args.jobs, "kind_levels": kind_levels, "tasks": args.tasks}
    if args.resume and old:
        res["date"] = prev.get("date", res["date"])
        res["resumed"] = datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M UTC")

    def save():
        res["load_end"] = load_now()
        res["date_end"] = datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M UTC")
        with open(json_path + ".part", "w") as f:
            json.dump(res, f, indent=1)
        os.replace(json_path + ".part", json_path)

    used = set()

    def reuse(section, tool, level, part, tasks=1):
        r = old.get((section, tool, level, part, tasks))
        if r:
            used.add((section, tool, level, part, tasks))
            res[section].append(r)
            log(f"kept: {tool} {level} {part}")
        return r is not None

    base_dir = os.path.join(work, "baselines")
    verify = not args.no_verify
    if not args.no_baselines:
        for tool, level in PEERS:
            if (tool, level) not in peer_set:
                continue
            if not reuse("baselines", tool, level, "corpus files"):
                res["baselines"].append(run_peer(tool, level, "corpus files", everything, tar, corpus, entries,
                                                 base_dir, verify, timeout))
            save()
    # The kinds alone: their files as a zip, and the same files through the peers.
    kind_inputs = {}
    for kind in file_kinds:
        tops = [t for t in KINDS[kind] if t in entries]
        if not tops:
            continue
        want = part_files(corpus, tops)
        ktar, kin = make_inputs(corpus, tops, os.path.join(work, "inputs"), f"{name}-{kind.replace(' ', '-')}",
                                kinds=["zip"])
        kind_inputs[kind] = (want, ktar, kin["zip"])
        if args.no_baselines:
            continue
        peers = KIND_PEERS + ([TEXT_PEER] if kind == "text" else [])
        for tool, level in peers:
            if (tool, level) not in peer_set:
                continue
            if not reuse("kinds", tool, level, kind):
                res["kinds"].append(run_peer(tool, level, kind, want, ktar, corpus, tops, base_dir, verify, timeout))
            save()

    driver = os.path.join(build_bin, "zembench")
    if args.no_program:
        pass
    elif not os.access(driver, os.X_OK):
        log(f"no driver {driver}: the program's rows are left out (bench/run builds it)")
    else:
        # Every level on the first input, then the kinds alone, then the
        # other inputs: a run stopped early still has the whole level list
        # on one input and the table by kind.
        first = [("program", k, l, everything, tar, inputs[k]) for k in kinds[:1] for l in levels]
        jobs = first + [("kinds", kind, l) + kind_inputs[kind] for kind in kind_inputs for l in kind_levels]
        jobs += [("program", k, l, everything, tar, inputs[k]) for k in kinds[1:] for l in levels]
        todo = []
        for section, part, level, want, ptar, source in jobs:
            if not reuse(section, "zembrick", level, part, args.tasks):
                todo.append((section, part, level, want, ptar, source))
        save()

        def one(job):
            section, part, level, want, ptar, source = job
            folder = os.path.join(work, "runs", f"{part.replace(' ', '-')}-{level}")
            r = program_run(build_bin, want, ptar, part, source, level, folder, timeout, args.tasks)
            r["commit"], r["date"] = res["commit"], datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M UTC")
            return section, r

        if args.jobs <= 1:
            for job in todo:
                section, r = one(job)
                res[section].append(r)
                save()
        else:
            from concurrent.futures import ThreadPoolExecutor, as_completed
            with ThreadPoolExecutor(args.jobs) as pool:
                for f in as_completed([pool.submit(one, job) for job in todo]):
                    section, r = f.result()
                    res[section].append(r)
                    save()
                    write_report(res, os.path.join(args.results, stem + ".md"))
    # Finished rows of the results file that this run did not select stay in it.
    for k, r in old.items():
        if k not in used:
            res[k[0]].append(r)
    save()
    write_report(res, os.path.join(args.results, stem + ".md"))
    plot(res, plot_path)
    if args.rep_check and os.path.exists(os.path.join(build_bin, "res", "arc")):
        # The full corpus, so the twins lie farther apart than LZMA reaches.
        rep_corpus = os.path.join(args.work, args.rep_corpus, "corpus")
        if rep_corpus != corpus:
            subprocess.run(["bash", os.path.join(HERE, "corpus", "make-corpus.sh"), args.rep_corpus, rep_corpus],
                           check=True)
        res["rep_check"] = rep_check(rep_corpus, build_bin, os.path.join(work, "repcheck"), timeout)
        res["rep_check"]["corpus"] = args.rep_corpus
        save()
    text = write_report(res, os.path.join(args.results, stem + ".md"))
    plot(res, plot_path)
    print(text)


if __name__ == "__main__":
    main()
