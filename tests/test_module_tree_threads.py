"""Threads that first import the package's modules at the same moment: after `import quarlo`, each of
8 to 32 threads at a barrier imports a different module of the package first (any module of the
table, in any order, some through `from quarlo import Engine`), the GIL handed over as often as the
interpreter allows. Every import succeeds, each thread gets the whole module, and no child crashes
or hangs. Each child picks its modules and their order from a seed it is given (printed on failure,
so a failing draw can be run again)."""
import json
import os
import pathlib
import random
import re
import subprocess
import sys
import textwrap
from concurrent.futures import ThreadPoolExecutor

import pytest

MODULES_TABLE = pathlib.Path(__file__).resolve().parent.parent / "src" / "quarlo" / "modules.inc"
MODULES = [m for m in re.findall(r'^QO_(?:MODULE|PACKAGE)\("([^"]+)"', MODULES_TABLE.read_text(), re.M) if m != "quarlo"]

# Each thread reaches its module one of the ways a program writes it.
CHILD = r"""
import importlib, json, random, sys, threading
seed, count, interval = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
names = sys.argv[4].split(",")
import quarlo
sys.setswitchinterval(interval)
draw = random.Random(seed)
firsts = draw.sample(names, count)
if draw.random() < 0.5:
    firsts[draw.randrange(count)] = "Engine"
go = threading.Barrier(count)
got, failed = {}, []

def first(name, how):
    if name == "Engine":
        from quarlo import Engine
        return Engine
    if how == 0:
        return importlib.import_module(name)
    if how == 1:
        __import__(name)
        return sys.modules[name]
    parent, _, child = name.rpartition(".")
    return getattr(__import__(parent, fromlist=[child]), child)

def run(i, name, how):
    go.wait()
    try:
        value = first(name, how)
        # Whole as soon as the import returns: what it exports is there.
        missing = [a for a in getattr(value, "__all__", ()) if not hasattr(value, a)]
        got[i] = (name, value, missing)
    except BaseException as e:
        import traceback
        failed.append(f"{name}: {type(e).__name__}: {e}\n" + "".join(traceback.format_exc(limit=-6)))

threads = [threading.Thread(target=run, args=(i, name, draw.randrange(3)), daemon=True)
           for i, name in enumerate(firsts)]
for t in threads:
    t.start()
for t in threads:
    t.join(60)
hung = [firsts[i] for i, t in enumerate(threads) if t.is_alive()]
sys.setswitchinterval(0.005)
wrong = []
for name, value, missing in got.values():
    if missing or value is not (sys.modules["quarlo.core.engine"].Engine if name == "Engine" else sys.modules.get(name)):
        wrong.append(f"{name}: {missing}")
# Every module of the package loaded meanwhile looks as the interpreter's import leaves one.
for name, module in list(sys.modules.items()):
    if not name.startswith("quarlo."):
        continue
    spec = module.__spec__
    parent, _, last = name.rpartition(".")
    if (spec.name != name or spec._initializing is not False or module.__loader__ is not spec.loader
            or module.__package__ != spec.parent or getattr(sys.modules.get(parent), last, None) is not module
            or (spec.submodule_search_locations is not None) != hasattr(module, "__path__")):
        wrong.append("as loaded: " + name)
print(json.dumps({"failed": failed, "hung": hung, "wrong": wrong}))
"""


def run_child(seed, count, interval):
    args = [sys.executable, "-c", CHILD, str(seed), str(count), str(interval), ",".join(MODULES)]
    env = dict(os.environ, PYTHONFAULTHANDLER="1")
    try:
        done = subprocess.run(args, capture_output=True, text=True, timeout=150, env=env)
    except subprocess.TimeoutExpired:
        return seed, "the child hung"
    if done.returncode != 0:
        return seed, f"exit {done.returncode}:\n" + textwrap.indent(done.stderr[-3000:], "    ")
    out = json.loads(done.stdout)
    return seed, None if out == {"failed": [], "hung": [], "wrong": []} else out


@pytest.mark.parametrize("count", [8, 32])
def test_threads_importing_different_modules_first_all_get_them_whole(count):
    base = random.randrange(1 << 30)
    seeds = [base + i for i in range(12)]
    intervals = [1e-6, 1e-5, 1e-4]
    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda s: run_child(s, count, intervals[s % 3]), seeds))
    bad = {seed: what for seed, what in results if what is not None}
    print(f"{count} threads a child, seeds {seeds[0]}..{seeds[-1]}")
    assert bad == {}, f"{count} threads, seeds {seeds[0]}..{seeds[-1]}: {bad}"


def test_a_load_imports_the_package_modules_it_needs_through_the_package():
    # Every module the bind functions import while the package loads is loaded by the package itself:
    # one asked of the interpreter's import instead would wait on a module lock that a thread waiting
    # for this load may hold. Walked over every module, from a fresh process.
    code = ("import importlib, json, pkgutil, quarlo, quarlo._bridge_testing as bt\n"
            "for m in pkgutil.walk_packages(quarlo.__path__, 'quarlo.'):\n"
            "    importlib.import_module(m.name)\n"
            "print(json.dumps(bt.host_imports_inside_loads()))\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == []


# Modules whose load needs quarlo.memory.record first, and a name of the top package bound from one.
NEED_RECORD = ["quarlo.memory.backend", "quarlo.memory.backend.factory", "quarlo.memory.backend.sqlite",
               "quarlo.memory.backend.qdrant", "quarlo.memory.backend.redis", "quarlo.memory.backend.postgres",
               "quarlo.memory.strategy.keyword", "MemoryBackend"]


def test_a_load_that_keeps_failing_fails_in_every_thread_and_a_later_import_succeeds():
    # The program blocks a module the others need (None in sys.modules): each thread's import fails
    # with the interpreter's error naming it, none waits for ever, nothing half made is left in
    # sys.modules; unblocked, every module imports whole.
    code = textwrap.dedent(f"""
        import importlib, json, sys, threading
        import quarlo
        sys.setswitchinterval(1e-6)
        sys.modules["quarlo.memory.record"] = None
        names = {NEED_RECORD!r}
        go = threading.Barrier(len(names))
        errors = {{}}
        def run(name):
            go.wait()
            try:
                if name == "MemoryBackend":
                    from quarlo import MemoryBackend
                else:
                    importlib.import_module(name)
                errors[name] = None
            except ImportError as e:
                errors[name] = [type(e).__name__, e.name]
        threads = [threading.Thread(target=run, args=(n,), daemon=True) for n in names]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        hung = sum(t.is_alive() for t in threads)
        sys.setswitchinterval(0.005)
        left = [n for n in names if n in sys.modules]
        del sys.modules["quarlo.memory.record"]
        whole = []
        for n in names:
            m = quarlo.MemoryBackend if n == "MemoryBackend" else importlib.import_module(n)
            whole.append(all(hasattr(m, a) for a in getattr(m, "__all__", ())))
        print(json.dumps([hung, errors, left, whole]))
        """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=150)
    assert done.returncode == 0, done.stderr
    hung, errors, left, whole = json.loads(done.stdout)
    assert hung == 0 and left == [] and whole == [True] * len(NEED_RECORD)
    assert errors == {n: ["ModuleNotFoundError", "quarlo.memory.record"] for n in NEED_RECORD}


# Half the threads import a module by name while the others take names of its package that load it
# among the modules their own module needs (the stores need the BM25 index): the module is loaded by
# the second kind on the way, and the first kind must get it whole, not read it half bound.
MIX = r"""
import json, sys, threading
import quarlo
sys.setswitchinterval(float(sys.argv[1]))
count = 16
go = threading.Barrier(count)
failed = []

def by_module():
    go.wait()
    try:
        from quarlo.runtime.knowledge.bm25_index import BM25Index
        assert BM25Index.__name__ == "BM25Index"
    except BaseException as e:
        failed.append(f"{type(e).__name__}: {e}")

def by_package():
    go.wait()
    try:
        from quarlo.runtime.knowledge import InMemoryContentStore, InMemoryVectorStore
        assert InMemoryVectorStore.__name__ == "InMemoryVectorStore"
    except BaseException as e:
        failed.append(f"{type(e).__name__}: {e}")

threads = [threading.Thread(target=by_module if i % 2 == 0 else by_package, daemon=True) for i in range(count)]
for t in threads:
    t.start()
for t in threads:
    t.join(60)
print(json.dumps({"failed": failed, "hung": sum(t.is_alive() for t in threads)}))
"""


def test_threads_taking_a_module_by_name_and_through_its_package_all_get_it_whole():
    def one(i):
        interval = [0.005, 1e-5, 1e-6][i % 3]
        done = subprocess.run([sys.executable, "-c", MIX, str(interval)], capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            return f"exit {done.returncode}: {done.stderr[-2000:]}"
        out = json.loads(done.stdout)
        return None if out == {"failed": [], "hung": 0} else out

    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(one, range(60)))
    bad = [r for r in results if r is not None]
    assert bad == [], f"{len(bad)} of {len(results)} children: {bad[:3]}"
