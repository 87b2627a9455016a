#!/usr/bin/env python3
"""What sample.py saw of one item, by the list file each run packs:

    analyze.py OUT.json STAMP [N]

STAMP picks the item's runs (part of its temporary name, e.g. 18-14-44 of
~tmp_velmora_12-17-26-18-14-44: other programs on the machine use the same
names). Prints, per list file (a group "N_in.txt", the executable group, a
method's final "FINAL tag_in.txt"), when its first run started, when its last
ended, the span between and the sum of the runs' durations; then the N
longest runs with their start, duration, list, whether they were started
early (".ahead") and their method."""
import collections
import json
import re
import sys

d = json.load(open(sys.argv[1]))
stamp = sys.argv[2]
rows = []
for k, (a, b) in d.items():
    pid, cmd = k.split(" ", 1)
    if stamp not in cmd or " --need" in cmd:
        continue
    rows.append((a, b - a, cmd))
rows.sort()
t0 = rows[0][0]
tend = max(a + dur for a, dur, c in rows)
print("span", round(tend - t0, 1), "runs", len(rows), "sum", round(sum(r[1] for r in rows), 1))


def key(cmd):
    m = re.search(r"@res/~tmp_velmora_[\d-]+_?(\S*)", cmd)
    return m.group(1) if m else "?"


g = collections.defaultdict(lambda: [1e9, 0, 0, 0])
for a, dur, cmd in rows:
    k = ("FINAL " if "--append" in cmd else "") + key(cmd)
    e = g[k]
    e[0] = min(e[0], a)
    e[1] = max(e[1], a + dur)
    e[2] += dur
    e[3] += 1
for k, (s, e, tot, n) in sorted(g.items(), key=lambda x: x[1][0]):
    print(f"{k:30s} start {s - t0:7.1f} end {e - t0:7.1f} span {e - s:6.1f} sum {tot:7.1f} n {n}")
print("longest:")
for a, dur, cmd in sorted(rows, key=lambda r: -r[1])[: int(sys.argv[3]) if len(sys.argv) > 3 else 30]:
    m = re.search(r"-m=?(\S+)", cmd)
    print(f"{a - t0:7.1f} {dur:6.1f} {key(cmd):22s} {'FINAL' if '--append' in cmd else ''} "
          f"{'ahead' if '.ahead' in cmd else 'turn'} {(m.group(1) if m else cmd)[:100]}")
