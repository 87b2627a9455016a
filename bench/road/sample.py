#!/usr/bin/env python3
"""Samples the archiver runs of a program run from outside, four times a second:

    sample.py OUT.json &      # then start the run; `touch OUT.json.stop` ends it

For every process whose program ends in res/arc it keeps the command line and
the first and last moment it was seen (seconds since the sampler started), in
OUT.json (rewritten every 5 s). Nothing is started or slowed down: it only
reads /proc. Runs shorter than a quarter second may be missed."""
import json
import os
import sys
import time

out = sys.argv[1]
seen = {}
t0 = time.time()
last_write = 0.0
while not os.path.exists(out + ".stop"):
    now = time.time()
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmd = f.read().split(b"\0")
        except OSError:
            continue
        if not cmd or not cmd[0].endswith(b"res/arc"):
            continue
        key = pid + " " + b" ".join(cmd).decode(errors="replace")
        seen.setdefault(key, [now - t0, now - t0])[1] = now - t0
    if now - last_write > 5:
        with open(out + ".part", "w") as f:
            json.dump(seen, f)
        os.replace(out + ".part", out)
        last_write = now
    time.sleep(0.25)
with open(out, "w") as f:
    json.dump(seen, f)
