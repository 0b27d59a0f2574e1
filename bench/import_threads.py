"""Threads that first import the package's modules at the same moment, in many fresh processes, and how
the children ended.

Each child imports quarlo, then starts 8 to 32 threads at a barrier, each importing a different module
of the package first (drawn from every row of src/quarlo/modules.inc; in half the children one thread
does `from quarlo import Engine` instead), through importlib.import_module, __import__ or a
from-import, with the GIL handed over every 1, 10 or 100 microseconds. A child whose threads all got
their module whole is "ok"; one where an import raised (a deadlock the interpreter detected, a module
missing after another thread's failed import, a name missing from a half-made module) is "failed";
one killed by a signal is a "crash"; one whose threads are still waiting after 60 s is a "hang".

    python3 bench/import_threads.py [RUNS] [--jobs N] [--seed S] [--threads LOW-HIGH] [--modules A,B,...]

--threads sets how many threads a child draws (8-32 by default); --modules draws from those modules
only (every module of the table by default), e.g. the few a program's threads first meet:
--threads 4-8 --modules quarlo.core.engine,quarlo.tools.builtin,quarlo.runtime.knowledge,...

The peer is the same draw imported by one thread, one module after another, in a fresh process: what
a program that imports those modules pays without threads. Rounds alternate between the two; both
must leave the same modules of the package loaded. The figures are the medians of the time from the
barrier to the last import's end, in milliseconds.
"""
from __future__ import annotations

import argparse
import collections
import concurrent.futures
import json
import os
import pathlib
import random
import re
import statistics
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = pathlib.Path(os.environ.get("QUARLO_BUILD") or ROOT / "build" / "python").resolve()
MODULES = [m for m in re.findall(r'^QO_(?:MODULE|PACKAGE)\("([^"]+)"', (ROOT / "src" / "quarlo" / "modules.inc").read_text(), re.M)
           if m != "quarlo"]

CHILD = r"""
import importlib, json, random, sys, threading, time
seed, count, interval, threaded = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), sys.argv[4] == "threads"
names = sys.argv[5].split(",")
import quarlo
draw = random.Random(seed)
firsts = draw.sample(names, count)
if draw.random() < 0.5:
    firsts[draw.randrange(count)] = "Engine"
hows = [draw.randrange(3) for _ in firsts]
failed = []

def first(name, how):
    if name == "Engine":
        from quarlo import Engine
        return
    if how == 0:
        importlib.import_module(name)
    elif how == 1:
        __import__(name)
    else:
        parent, _, child = name.rpartition(".")
        getattr(__import__(parent, fromlist=[child]), child)

def run(name, how, go=None):
    if go is not None:
        go.wait()
    try:
        first(name, how)
    except BaseException as e:
        failed.append(f"{name}: {type(e).__name__}: {e}")

hung = []
if threaded:
    sys.setswitchinterval(interval)
    go = threading.Barrier(count + 1)
    threads = [threading.Thread(target=run, args=(n, h, go), daemon=True) for n, h in zip(firsts, hows)]
    for t in threads:
        t.start()
    go.wait()
    start = time.perf_counter()
    for t in threads:
        t.join(60)
    took = time.perf_counter() - start
    hung = [n for n, t in zip(firsts, threads) if t.is_alive()]
    sys.setswitchinterval(0.005)
else:
    start = time.perf_counter()
    for n, h in zip(firsts, hows):
        run(n, h)
    took = time.perf_counter() - start
loaded = sorted(m for m in sys.modules if m.startswith("quarlo."))
print(json.dumps({"failed": failed, "hung": hung, "ms": took * 1000, "loaded": loaded}))
sys.stdout.flush()
if hung:
    import os
    os._exit(3)
"""


def child(seed, how, low, high, modules):
    draw = random.Random(seed)
    count = draw.randint(low, min(high, len(modules)))
    interval = draw.choice([1e-6, 1e-5, 1e-4])
    env = dict(os.environ, PYTHONPATH=str(BUILD), PYTHONFAULTHANDLER="1")
    args = [sys.executable, "-c", CHILD, str(seed), str(count), str(interval), how, ",".join(modules)]
    try:
        done = subprocess.run(args, capture_output=True, text=True, timeout=180, env=env)
    except subprocess.TimeoutExpired:
        return "hang", None, f"seed {seed}: no answer"
    if done.returncode < 0:
        return "crash", None, f"seed {seed}: signal {-done.returncode}\n{done.stderr[-1500:]}"
    try:
        out = json.loads(done.stdout.splitlines()[0])
    except (IndexError, ValueError):
        return "crash", None, f"seed {seed}: exit {done.returncode}\n{done.stderr[-1500:]}"
    if out["hung"]:
        return "hang", out, f"seed {seed}: waiting in {out['hung']}"
    if out["failed"]:
        return "failed", out, f"seed {seed}: {out['failed']}"
    return "ok", out, None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("runs", nargs="?", type=int, default=200)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--threads", default="8-32")
    parser.add_argument("--modules", default=None)
    opts = parser.parse_args()
    low, high = (int(x) for x in opts.threads.split("-"))
    modules = opts.modules.split(",") if opts.modules else MODULES
    base = opts.seed if opts.seed is not None else random.randrange(1 << 30)
    print(f"{opts.runs} children of {low}-{high} threads over {len(modules)} modules, seeds {base}..{base + opts.runs - 1},"
          f" build {BUILD}")
    ends = {"threads": collections.Counter(), "one thread": collections.Counter()}
    times = {"threads": [], "one thread": []}
    notes, differ = [], 0
    with concurrent.futures.ThreadPoolExecutor(opts.jobs) as pool:
        pairs = []
        for seed in range(base, base + opts.runs):
            # Alternate which of the pair starts first.
            order = ["threads", "one thread"] if seed % 2 == 0 else ["one thread", "threads"]
            pairs.append((seed, {how: pool.submit(child, seed, "threads" if how == "threads" else "sequential",
                                                  low, high, modules)
                                 for how in order}))
        for seed, jobs in pairs:
            results = {how: job.result() for how, job in jobs.items()}
            for how, (end, out, note) in results.items():
                ends[how][end] += 1
                if note:
                    notes.append(f"{how}: {note}")
                if end == "ok":
                    times[how].append(out["ms"])
            if all(r[0] == "ok" for r in results.values()) and \
                    results["threads"][1]["loaded"] != results["one thread"][1]["loaded"]:
                differ += 1
                notes.append(f"seed {seed}: the threads left other modules loaded than one thread")
    for note in notes[:20]:
        print(note)
    for how in ("threads", "one thread"):
        counts = ", ".join(f"{k} {ends[how][k]}" for k in ("ok", "failed", "crash", "hang"))
        med = f"{statistics.median(times[how]):.1f} ms" if times[how] else "-"
        print(f"{how:>10}: {counts}; median import time {med}")
    print(f"children whose loaded modules differ: {differ}")
    return 0 if sum(ends["threads"][k] for k in ("failed", "crash", "hang")) == 0 and differ == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
