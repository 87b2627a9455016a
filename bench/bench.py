#!/usr/bin/python3
"""The benchmark: the program's own road against 7-Zip, xz and zpaq on one
fixed corpus of real files. Started by bench/run, which builds the driver
and installs the tools first.

Every measured command runs as a child of this script; its wall time is
taken around the whole run, and its peak memory is the largest resident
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
LEVELS = ["fast", "normal", "good", "ultra"]
INPUT_KINDS = ["zip", "tgz", "7z"]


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
            "timed_out": timed_out, "out": captured["out"].decode(errors="replace"),
            "err": captured["err"].decode(errors="replace")}


def tree_files(root):
    files = {}
    for base, dirs, names in os.walk(root):
        for n in names:
            full = os.path.join(base, n)
            files[os.path.relpath(full, root)] = full
    return files


def same_tree(expected_root, got_root):
    """(ok, note): the same relative paths and the same bytes."""
    want = tree_files(expected_root)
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


def size_of_tree(root):
    return sum(os.path.getsize(p) for p in tree_files(root).values())


def top_entries(corpus):
    return sorted(os.listdir(corpus))


def make_inputs(corpus, folder, name):
    """The archives a user would drop, made once per corpus."""
    os.makedirs(folder, exist_ok=True)
    entries = top_entries(corpus)
    inputs = {}
    tar = os.path.join(folder, name + ".tar")
    if not os.path.exists(tar):
        subprocess.run(["tar", "--sort=name", "--mtime=@1577836800", "--owner=0", "--group=0",
                        "--numeric-owner", "-cf", tar + ".part", "-C", corpus] + entries, check=True)
        os.replace(tar + ".part", tar)
    zip_path = os.path.join(folder, name + ".zip")
    if not os.path.exists(zip_path):
        subprocess.run(["7zz", "a", "-tzip", "-mx5", "-bd", "-bso0", zip_path + ".part.zip"] + entries,
                       cwd=corpus, check=True)
        os.replace(zip_path + ".part.zip", zip_path)
    tgz = os.path.join(folder, name + ".tar.gz")
    if not os.path.exists(tgz):
        with open(tgz + ".part", "wb") as f:
            subprocess.run(["gzip", "-6", "-n", "-c", tar], stdout=f, check=True)
        os.replace(tgz + ".part", tgz)
    seven = os.path.join(folder, name + ".7z")
    if not os.path.exists(seven):
        subprocess.run(["7zz", "a", "-t7z", "-mx5", "-bd", "-bso0", seven + ".part.7z"] + entries,
                       cwd=corpus, check=True)
        os.replace(seven + ".part.7z", seven)
    inputs["zip"] = zip_path
    inputs["tgz"] = tgz
    inputs["7z"] = seven
    return tar, inputs


def baselines(corpus, tar, folder, verify, timeout):
    os.makedirs(folder, exist_ok=True)
    entries = top_entries(corpus)
    rows = []

    def row(tool, level, out, m, check):
        size = os.path.getsize(out) if os.path.exists(out) and m["rc"] == 0 and not m["timed_out"] else None
        r = {"tool": tool, "level": level, "input": "corpus files", "size": size,
             "seconds": m["seconds"], "peak_kb": m["peak_kb"], "roundtrip": None, "note": ""}
        if m["timed_out"]:
            r["note"] = f"stopped after {timeout} s"
        elif m["rc"] != 0:
            r["note"] = f"exit {m['rc']}: {m['err'].strip()[-200:]}"
        elif verify and check:
            ok, note = check()
            r["roundtrip"] = ok
            r["note"] = note
        rows.append(r)
        log(f"{tool} {level}: {size} bytes, {m['seconds']:.1f} s, {m['peak_kb'] // 1024} MB")

    def unpack_check(argv, cwd, out_dir):
        def check():
            shutil.rmtree(out_dir, ignore_errors=True)
            os.makedirs(out_dir)
            subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            ok = same_tree(corpus, out_dir)
            shutil.rmtree(out_dir, ignore_errors=True)
            return ok
        return check

    out = os.path.join(folder, "7zz-mx9.7z")
    if os.path.exists(out):
        os.remove(out)
    m = measure(["7zz", "a", "-t7z", "-mx9", "-bd", "-bso0", out] + entries, cwd=corpus, timeout=timeout)
    row("7zz a -mx9", "-mx9", out, m,
        unpack_check(["7zz", "x", "-bd", "-y", "-o" + os.path.join(folder, "x7z"), out], folder,
                     os.path.join(folder, "x7z")))

    out = os.path.join(folder, "corpus.tar.xz")
    m = measure(["xz", "-9e", "-c", tar], stdout=out, timeout=timeout)

    def xz_check():
        back = subprocess.run(["xz", "-dc", out], capture_output=True).stdout
        with open(tar, "rb") as f:
            same = back == f.read()
        return same, "tar identical" if same else "tar differs"
    row("xz -9e (tar)", "-9e", out, m, xz_check)

    for level in ("-m4", "-m5"):
        out = os.path.join(folder, f"zpaq{level}.zpaq")
        if os.path.exists(out):
            os.remove(out)
        m = measure(["zpaq", "a", out] + entries + [level], cwd=corpus, timeout=timeout)
        xdir = os.path.join(folder, "xzpaq")
        row("zpaq a", level, out, m,
            unpack_check(["zpaq", "x", out, "-to", xdir], folder, xdir))
    return rows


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


def program_run(build_bin, corpus, tar, kind, source, level, folder, timeout):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    prog = program_dir(build_bin, os.path.join(folder, "prog"))
    item_dir = os.path.join(folder, "item")
    os.makedirs(item_dir)
    item = os.path.join(item_dir, os.path.basename(source))
    os.link(source, item) if os.stat(source).st_dev == os.stat(item_dir).st_dev else shutil.copy(source, item)
    driver = os.path.join(build_bin, "zembench")
    env_cmd = [driver, "--program-dir", prog, "--level", level, item]
    m = measure(env_cmd, cwd=prog, timeout=timeout)
    info = parse_driver(m["out"])
    r = {"tool": "zembrick", "level": level, "input": kind, "input_size": os.path.getsize(source),
         "size": None, "seconds": m["seconds"], "peak_kb": m["peak_kb"], "roundtrip": None,
         "note": "", "line": info.get("line", ""), "memlimit_compress_mb": info.get("memlimit_compress"),
         "memlimit_decompress_mb": info.get("memlimit_decompress"), "preset": info.get("preset_text", "")}
    result = info.get("result")
    if m["timed_out"]:
        r["note"] = f"stopped after {timeout} s"
    elif m["rc"] not in (0, 1) or not info:
        r["note"] = f"driver exit {m['rc']}: {(m['err'] or m['out']).strip()[-300:]}"
    elif info.get("status") != "done":
        copies = [n for n in os.listdir(item_dir) if "_optimized" in n]
        r["note"] = ("not smaller: the input was copied unchanged" if copies else "no result") + \
            f" ({info.get('line', '')})"
    else:
        r["size"] = os.path.getsize(result)
        out_dir = os.path.join(folder, "unpacked")
        x = subprocess.run([os.path.join(prog, "res", "arc"), "x", result, "-dp" + out_dir],
                           cwd=prog, capture_output=True, text=True)
        ok, note = same_tree(corpus, out_dir) if os.path.isdir(out_dir) else (False, "nothing unpacked")
        got = tree_files(out_dir) if os.path.isdir(out_dir) else {}
        if not ok and kind == "tgz" and len(got) == 1 and next(iter(got)).endswith(".tar"):
            # A .tar.gz holds one tar: the result gives that tar back.
            same = filecmp.cmp(next(iter(got.values())), tar, shallow=False)
            ok, note = same, "the tar inside the .tar.gz, identical" if same else "the tar differs"
        if x.returncode != 0:
            ok, note = False, f"arc x exit {x.returncode}; {note}"
        r["roundtrip"] = ok
        r["note"] = note
        shutil.rmtree(out_dir, ignore_errors=True)
    log(f"zembrick {kind} {level}: {r['size']} bytes, {m['seconds']:.1f} s, "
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
    total = size_of_tree(data)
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


def write_report(res, results_dir):
    corpus_bytes = res["corpus_bytes"]
    base = {(r["tool"], r["level"]): r for r in res["baselines"]}
    seven = base.get(("7zz a -mx9", "-mx9"), {}).get("size")
    zpaq5 = base.get(("zpaq a", "-m5"), {}).get("size")
    lines = []
    lines.append(f"Corpus **{res['variant']}**: {res['corpus_files']} real files, {corpus_bytes:,} bytes "
                 f"({mb(corpus_bytes)} MiB); inputs dropped: "
                 + ", ".join(f"{k} {v:,} bytes" for k, v in res["input_sizes"].items()) + ".")
    lines.append(f"Built from {res.get('commit', 'unknown')}. "
                 f"Machine: {res['cores']} cores, {res['mem_gb']} GiB; run {res['date']}; "
                 f"tools at their own defaults (7zz and zpaq use all cores, xz one thread).")
    presets = sorted({(r["level"], r.get("preset", "")) for r in res["program"] if r.get("preset")},
                     key=lambda x: LEVELS.index(x[0]) if x[0] in LEVELS else 99)
    if presets:
        lines.append("Levels are picked in the window's level list (`ComboBox5`) as: "
                     + "; ".join(f"{l} = \"{t}\"" for l, t in presets)
                     + "; every other option as the window starts.")
    if res.get("parallel_jobs"):
        lines.append(f"The program's runs went {res['parallel_jobs']} at a time (each in its own folder), "
                     f"sharing the cores; the other tools ran alone.")
    lines.append("")
    lines.append("| tool | input | level | size, bytes | % of corpus | % of input | vs 7zz -mx9 | wall, s | peak MiB | round-trip |")
    lines.append("|---|---|---|---:|---:|---:|---:|---:|---:|---|")
    for r in res["baselines"]:
        pct = f"{100 * r['size'] / corpus_bytes:.2f}" if r["size"] else "—"
        vs = f"{100 * (r['size'] / seven - 1):+.1f}%" if r["size"] and seven else "—"
        rt = {True: "yes", False: "NO", None: "not checked"}[r["roundtrip"]]
        lines.append(f"| {r['tool']} | corpus files | {r['level']} | {r['size'] or '—':,} | {pct} | — | {vs} | "
                     f"{r['seconds']:.1f} | {r['peak_kb'] / 1024:.0f} | {rt} |"
                     if r["size"] else
                     f"| {r['tool']} | corpus files | {r['level']} | — | — | — | — | {r['seconds']:.1f} | "
                     f"{r['peak_kb'] / 1024:.0f} | {r['note']} |")
    for r in res["program"]:
        if r["size"]:
            pct = f"{100 * r['size'] / corpus_bytes:.2f}"
            pin = f"{100 * r['size'] / r['input_size']:.2f}"
            vs = f"{100 * (r['size'] / seven - 1):+.1f}%" if seven else "—"
            rt = {True: "yes", False: "NO: " + r["note"], None: "not checked"}[r["roundtrip"]]
            if r["roundtrip"] and "tar" in r["note"]:
                rt = "yes (its tar)"
            lines.append(f"| zembrick | {r['input']} | {r['level']} | {r['size']:,} | {pct} | {pin} | {vs} | "
                         f"{r['seconds']:.1f} | {r['peak_kb'] / 1024:.0f} | {rt} |")
        else:
            lines.append(f"| zembrick | {r['input']} | {r['level']} | — | — | — | — | {r['seconds']:.1f} | "
                         f"{r['peak_kb'] / 1024:.0f} | {r['note']} |")
    lines.append("")
    lines.append("Wall time is from start to end of the command (for zembrick: the whole driver, window "
                 "start-up, unpacking the input, every trial and the final packing). Peak memory is the "
                 "largest resident set of any single process of the run (ru_maxrss of the reaped child, "
                 "descendants included). Round-trip: the result unpacked (`res/arc x`, `7zz x`, `xz -d`, "
                 "`zpaq x`) and compared byte for byte with the corpus.")
    lines.append("")
    # The targets, as measured.
    lines.append("Targets, as measured (not tuned for):")
    lines.append("")
    for kind in res["inputs_run"]:
        normal = next((r for r in res["program"] if r["input"] == kind and r["level"] == "normal" and r["size"]), None)
        if normal and seven:
            d = 100 * (1 - normal["size"] / seven)
            verdict = "met" if d >= 7 else ("not larger, but short of 7%" if normal["size"] <= seven else "NOT met (larger)")
            rel = f"{d:.1f}% smaller than" if d >= 0 else f"{-d:.1f}% larger than"
            lines.append(f"- normal, {kind}: {normal['size']:,} bytes, {rel} 7zz -mx9 "
                         f"(target: never larger, at least 7% smaller): {verdict}")
        ultra = next((r for r in res["program"] if r["input"] == kind and r["level"] == "ultra" and r["size"]), None)
        if ultra and zpaq5:
            d = 100 * (ultra["size"] / zpaq5 - 1)
            lines.append(f"- ultra, {kind}: {ultra['size']:,} bytes, {d:+.1f}% against zpaq -m5 (target: within 5%): "
                         f"{'met' if d <= 5 else 'NOT met'}")
    limit = next((r.get("memlimit_compress_mb") for r in res["program"] if r.get("memlimit_compress_mb")), None)
    if res["program"]:
        peak = max(r["peak_kb"] for r in res["program"]) / 1024
        if limit:
            lines.append(f"- peak memory: largest process {peak:.0f} MiB against the window's packing limit "
                         f"of {limit} MB: {'within' if peak <= float(limit) else 'OVER'}")
        else:
            lines.append(f"- peak memory: largest process {peak:.0f} MiB (the window's limit was not reported)")
    rep = res.get("rep_check")
    if rep:
        sizes = {r["method"]: r["size"] for r in rep["rows"]}
        a, b = sizes.get("rep+lzma"), sizes.get("lzma alone")
        if a and b:
            reach = rep["distance"] > LZMA_DICT
            verdict = ("met" if a * 2 <= b else "NOT met") if reach else \
                "not tested by this set: the twins lie within LZMA's own dictionary, so LZMA alone finds them too"
            lines.append(f"- repetition filter, {rep['files']} files of the {rep.get('corpus', 'same')} corpus "
                         f"of 64 KB and more, each present twice ({rep['bytes']:,} bytes, twins "
                         f"{rep['distance'] / 1048576:.0f} MiB apart, LZMA dictionary 128 MiB), through res/arc: "
                         f"rep+lzma {a:,} bytes against lzma alone {b:,} bytes, {100 * a / b:.1f}% "
                         f"(target: at most half): {verdict}")
    missing = [f"{k}/{l}" for k in res["inputs_run"] for l in res["levels_run"]
               if not any(r["input"] == k and r["level"] == l for r in res["program"])]
    if missing:
        lines.append(f"- not run: {', '.join(missing)}")
    text = "\n".join(lines) + "\n"
    with open(os.path.join(results_dir, "results.md"), "w") as f:
        f.write("# Benchmark results\n\nWritten by `bench/run`.\n\n" + text)
    return text


def plot(res, results_dir):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        log("no matplotlib: no plot (apt-get install python3-matplotlib)")
        return
    fig, ax = plt.subplots(figsize=(9, 6), dpi=110)
    markers = {"zip": "o", "tgz": "s", "7z": "^"}
    for r in res["baselines"]:
        if r["size"]:
            ax.scatter(r["seconds"], r["size"] / 1048576, marker="D", color="tab:gray", zorder=3)
            ax.annotate(f"{r['tool'].split()[0]} {r['level']}", (r["seconds"], r["size"] / 1048576),
                        textcoords="offset points", xytext=(5, 4), fontsize=8)
    colors = {"fast": "tab:green", "normal": "tab:blue", "good": "tab:orange", "ultra": "tab:red"}
    for r in res["program"]:
        if r["size"]:
            ax.scatter(r["seconds"], r["size"] / 1048576, marker=markers.get(r["input"], "o"), s=40,
                       color=colors.get(r["level"], "black"), alpha=0.8, zorder=3)
    from matplotlib.lines import Line2D
    handles = [Line2D([], [], marker="D", color="tab:gray", linestyle="", label="7zz / xz / zpaq (corpus files)")]
    handles += [Line2D([], [], marker="o", color=c, linestyle="", label=f"zembrick {l}") for l, c in colors.items()]
    handles += [Line2D([], [], marker=m, color="black", linestyle="", label=f"input {k}") for k, m in markers.items()]
    ax.legend(handles=handles, fontsize=8, loc="best")
    ax.set_xscale("log")
    ax.set_xlabel("wall time, s (log scale)")
    ax.set_ylabel("output size, MiB")
    ax.set_title(f"Corpus {res['variant']} ({res['corpus_bytes'] / 1048576:.1f} MiB): size against time")
    ax.grid(True, which="both", alpha=0.3)
    fig.tight_layout()
    fig.savefig(os.path.join(results_dir, "plot.png"))
    log("plot written")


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


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--variant", default="small", choices=["small", "full"])
    ap.add_argument("--levels", default=",".join(LEVELS))
    ap.add_argument("--inputs", default=",".join(INPUT_KINDS))
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--work", default=os.path.join(HERE, "work"))
    ap.add_argument("--results", default=os.path.join(HERE, "results"))
    ap.add_argument("--timeout", type=float, default=0, help="seconds per program run (0: none)")
    ap.add_argument("--no-baselines", action="store_true")
    ap.add_argument("--no-verify", action="store_true", help="skip the baselines' round-trip")
    ap.add_argument("--no-rep-check", action="store_true")
    ap.add_argument("--rep-corpus", default="full", choices=["small", "full"],
                    help="corpus whose files are doubled for the repetition filter check")
    ap.add_argument("--jobs", type=int, default=1,
                    help="program runs at the same time (each in its own folder); times then share the cores")
    args = ap.parse_args()
    levels = [l for l in args.levels.split(",") if l]
    kinds = [k for k in args.inputs.split(",") if k]
    build_bin = os.path.join(args.build, "bin")
    timeout = args.timeout or None

    work = os.path.join(args.work, args.variant)
    corpus = os.path.join(work, "corpus")
    log(f"corpus {args.variant} -> {corpus}")
    subprocess.run(["bash", os.path.join(HERE, "corpus", "make-corpus.sh"), args.variant, corpus], check=True)
    name = f"corpus-{args.variant}"
    tar, inputs = make_inputs(corpus, os.path.join(work, "inputs"), name)
    os.makedirs(args.results, exist_ok=True)
    res = {"variant": args.variant, "date": datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M UTC"),
           "cores": os.cpu_count(), "commit": git_state(),
           "mem_gb": round(os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30),
           "corpus_files": len(tree_files(corpus)), "corpus_bytes": size_of_tree(corpus),
           "input_sizes": {k: os.path.getsize(inputs[k]) for k in INPUT_KINDS},
           "levels_run": levels, "inputs_run": kinds, "baselines": [], "program": []}
    json_path = os.path.join(args.results, "results.json")

    def save():
        with open(json_path, "w") as f:
            json.dump(res, f, indent=1)

    if not args.no_baselines:
        res["baselines"] = baselines(corpus, tar, os.path.join(work, "baselines"), not args.no_verify, timeout)
        save()

    driver = os.path.join(build_bin, "zembench")
    if not os.access(driver, os.X_OK):
        log(f"no driver {driver}: the program's rows are left out (bench/run builds it)")
    else:
        jobs = [(k, l) for l in levels for k in kinds]
        if args.jobs <= 1:
            for k, l in jobs:
                res["program"].append(program_run(build_bin, corpus, tar, k, inputs[k], l,
                                                  os.path.join(work, "runs", f"{k}-{l}"), timeout))
                save()
        else:
            # The slowest levels first, so the last wave is short.
            jobs.sort(key=lambda j: -LEVELS.index(j[1]) if j[1] in LEVELS else 0)
            from concurrent.futures import ThreadPoolExecutor
            with ThreadPoolExecutor(args.jobs) as pool:
                futures = [pool.submit(program_run, build_bin, corpus, tar, k, inputs[k], l,
                                       os.path.join(work, "runs", f"{k}-{l}"), timeout) for k, l in jobs]
                for f in futures:
                    res["program"].append(f.result())
                    save()
            res["program"].sort(key=lambda r: (LEVELS.index(r["level"]) if r["level"] in LEVELS else 99,
                                               INPUT_KINDS.index(r["input"])))
            res["parallel_jobs"] = args.jobs
    # A table now, in case the check below is stopped.
    save()
    write_report(res, args.results)
    plot(res, args.results)
    if not args.no_rep_check and os.path.exists(os.path.join(build_bin, "res", "arc")):
        # The full corpus, so the twins lie farther apart than LZMA reaches.
        rep_corpus = os.path.join(args.work, args.rep_corpus, "corpus")
        if rep_corpus != corpus:
            subprocess.run(["bash", os.path.join(HERE, "corpus", "make-corpus.sh"), args.rep_corpus, rep_corpus],
                           check=True)
        res["rep_check"] = rep_check(rep_corpus, build_bin, os.path.join(work, "repcheck"), timeout)
        res["rep_check"]["corpus"] = args.rep_corpus
    save()
    text = write_report(res, args.results)
    plot(res, args.results)
    print(text)


if __name__ == "__main__":
    main()
