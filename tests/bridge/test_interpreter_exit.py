"""The interpreter ends while a daemon thread is inside the package, in any of its shapes (knowledge
search, the memory stores, both MCP clients over stdio, HTTP, a user's provider steps, workflow runs,
writes that keep the package's workers busy, a save from an atexit handler that runs after the
package's own), however the main thread ends it: every child ends with the status its main thread
gave, with no crash, no fatal error and no hang, however often, and whether it started with SIGINT
ignored (a run in the background, nohup) or not. The children are the exit stress benchmark's
(bench/bridge_exit_stress.py, which runs them by the thousand, with up to 16 threads).

A program that embeds Python, ends its interpreter and starts another: the package's import there is
refused with an ImportError that says why, and the process ends without a crash, with the program's
own status, also when daemon threads were busy in the package as the first interpreter ended."""

import concurrent.futures
import importlib.util
import os
import pathlib
import shutil
import subprocess
import sys
import sysconfig

import pytest


def _stress():
    path = pathlib.Path(__file__).resolve().parents[2] / "bench" / "bridge_exit_stress.py"
    spec = importlib.util.spec_from_file_location("exit_stress", path)
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module  # dataclasses read their module's namespace
    spec.loader.exec_module(module)
    return module


STRESS = _stress()
ENDINGS = ["return", "raise", "exit", "sigint"]
INHERITED_SIGINT = ["default", "ignored"]

# (shape, daemon threads): the writers need enough threads to keep every worker busy.
SHAPES = [
    ("knowledge", 1),
    ("sqlite", 1),
    ("memory", 1),
    ("mcp", 1),
    ("mcp-legacy", 1),
    ("http", 1),
    ("provider-steps", 1),
    ("workflow", 1),
    ("sqlite-writes", 16),
    ("save-at-exit", 16),
    ("provider-priorities", 8),
    ("record-drops", 4),
    ("logger-values", 4),
]


@pytest.mark.parametrize("shape, threads", SHAPES)
def test_the_interpreter_ends_while_a_daemon_thread_is_inside_the_package(shape, threads, tmp_path):
    def run(i):
        return STRESS.run_one(shape, threads, ENDINGS[i % len(ENDINGS)], str(tmp_path), sys.executable, 60,
                              inherit_sigint=INHERITED_SIGINT[i // len(ENDINGS) % len(INHERITED_SIGINT)])

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = list(pool.map(run, range(20)))
    assert [detail for kind, detail in results if kind != "ok"] == []


# A program that embeds Python and runs each argument as the program of one interpreter, one after
# another in the same process, then exits with a status of its own.
EMBEDDED_STATUS = 7
EMBEDDER = r"""
#include <Python.h>
#include <stdio.h>
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    Py_InitializeEx(0);
    int ran = PyRun_SimpleString(argv[i]);
    int ended = Py_FinalizeEx();
    printf("round %d: ran %d, ended %d\n", i, ran, ended);
    fflush(stdout);
  }
  return STATUS;
}
""".replace("STATUS", str(EMBEDDED_STATUS))

SEARCHING = r"""
import asyncio, random, threading, time
from quarlo.runtime.knowledge import InMemoryVectorStore
started = threading.Semaphore(0)
def search():
    async def go():
        vs = InMemoryVectorStore(); r = random.Random(1)
        for i in range(300):
            await vs.store("k%d" % i, [r.random() for _ in range(32)], {})
        started.release()
        while True:
            await vs.search([r.random() for _ in range(32)], 5)
    asyncio.run(go())
for _ in range(16):
    threading.Thread(target=search, daemon=True).start()
for _ in range(16):
    started.acquire()
time.sleep(0.2)
"""

SECOND = r"""
for attempt in range(2):
    try:
        import quarlo
        print("imported again")
    except ImportError as e:
        print("refused:", e)
"""


@pytest.fixture(scope="module")
def embedder(tmp_path_factory):
    config = pathlib.Path(sysconfig.get_config_var("BINDIR")) / f"python{sysconfig.get_python_version()}-config"
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None or not config.exists():
        pytest.skip("no C compiler, or no python-config for this interpreter")
    flags = subprocess.run([str(config), "--embed", "--cflags", "--ldflags"], capture_output=True, text=True).stdout.split()
    folder = tmp_path_factory.mktemp("embed")
    (folder / "embed.c").write_text(EMBEDDER)
    program = folder / "embed"
    linking = [f"-Wl,-rpath,{sysconfig.get_config_var('LIBDIR')}"] + (sysconfig.get_config_var("LINKFORSHARED") or "").split()
    built = subprocess.run([compiler, str(folder / "embed.c"), "-o", str(program)] + flags + linking,
                           capture_output=True, text=True)
    if built.returncode != 0:
        pytest.skip("cannot build an embedding program here: " + built.stderr[-300:])
    return program


# A loaded machine's way of leaving a thread unrun for a while just after its event loop's select
# returns (the GIL let go, the thread about to ask for it back in Python's own code): here one return
# in three waits 30-90 ms, long enough for the interpreter's whole end, and the next one's start, to
# pass meanwhile.
DESCHEDULER = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <time.h>
static __thread unsigned seed;
int epoll_wait(int fd, struct epoll_event* events, int n, int timeout) {
  static int (*real)(int, struct epoll_event*, int, int);
  if (!real) real = (int (*)(int, struct epoll_event*, int, int))dlsym(RTLD_NEXT, "epoll_wait");
  int got = real(fd, events, n, timeout);
  if (!seed) seed = (unsigned)(size_t)pthread_self() | 1u;
  if (rand_r(&seed) % 3 == 0) {
    struct timespec wait = {0, 30000000 + (long)(rand_r(&seed) % 60) * 1000000};
    nanosleep(&wait, 0);
  }
  return got;
}
"""


@pytest.fixture(scope="module")
def descheduler(embedder):
    library = embedder.parent / "deschedule.so"
    built = subprocess.run([shutil.which("cc") or shutil.which("gcc"), "-shared", "-fPIC", "-o", str(library), "-x", "c", "-",
                            "-ldl"], input=DESCHEDULER, capture_output=True, text=True)
    if built.returncode != 0:
        pytest.skip("cannot build the preloaded library here: " + built.stderr[-300:])
    return library


# "searching": 16 daemon threads busy in searches when the first interpreter ends, each letting the
# GIL go and taking it back inside the package many times a second. A thread that takes it back late,
# once the second interpreter has begun, would take that interpreter's GIL with a thread state the
# first one freed; it stops instead, and the end waits for the takes already under way. Many runs,
# as one in a few crashed. "searching, left unrun after a select": the same, with threads left unrun
# just after their loop's select, where the GIL is taken back in Python's own code, which the
# package's count of its takes cannot reach: the threads busy in the package stop at their next
# round before the interpreter's end begins, so none is left waiting there (without that, most runs
# crashed, as a program of plain Python threads of the same shape does); a thread that handed its loop
# a pass (a spent slice, a stay-out) is waited for until it comes back from the select (within the
# second the end waits in all), however long it is left unrun there (without that, a few runs in a
# hundred crashed).


@pytest.mark.parametrize("first, runs, delayed", [
    pytest.param("import quarlo", 1, False, id="imported"),
    pytest.param(SEARCHING, 50, False, id="searching"),
    pytest.param(SEARCHING, 40, True, id="searching, left unrun after a select"),
])
def test_a_second_interpreter_in_the_process_is_refused_and_nothing_crashes(embedder, descheduler, first, runs, delayed):
    env = dict(os.environ, PYTHONHOME=sys.base_prefix)
    if delayed:
        env["LD_PRELOAD"] = " ".join(filter(None, [str(descheduler), env.get("LD_PRELOAD")]))

    def run(_):
        try:
            done = subprocess.run([str(embedder), first, SECOND], capture_output=True, text=True, timeout=60, env=env)
        except subprocess.TimeoutExpired:
            return "hang"
        return done.returncode, done.stdout, done.stderr[-600:]

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = list(pool.map(run, range(runs)))
    refusal = "refused: quarlo can be imported in one interpreter a process, and the interpreter that imported it"

    def ended_well(result):
        if result == "hang" or result[0] != EMBEDDED_STATUS:
            return False
        lines = result[1].splitlines()
        return (len(lines) == 4 and lines[0] == "round 1: ran 0, ended 0" and lines[3] == "round 2: ran 0, ended 0"
                and all(line.startswith(refusal) for line in lines[1:3]))

    assert [r for r in results if not ended_well(r)] == []


# An atexit function registered before the import runs after the package's own, and hands a job to
# a thread of the program's own, then waits for it. The job's calls come round in the package's busy
# loops (a search's slices on the worker's own event loop; a plain call's turns over a caller's
# data) only once the package's atexit function has run.
LATE_JOB = r"""
import atexit, os, queue, signal, sys, threading
signal.signal(signal.SIGINT, signal.default_int_handler)
JOB = sys.argv[1]
jobs, results = queue.Queue(), queue.Queue()

def worker():
    while True:
        job = jobs.get()
        try:
            results.put(("returned", job()))
        except BaseException as e:
            results.put(("raised", repr(e)))

threading.Thread(target=worker, daemon=True).start()

def late():
    jobs.put(JOBS[JOB])
    try:
        print("job:", *results.get(timeout=20), flush=True)
    except queue.Empty:
        print("job: never came back", flush=True)

atexit.register(late)

import asyncio, datetime, random
from quarlo.runtime.knowledge import InMemoryVectorStore
from quarlo.memory.backend import InMemoryBackend
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType
r = random.Random(1)
vs = InMemoryVectorStore()
backend = InMemoryBackend()
now = datetime.datetime.now()

async def fill():
    for i in range(1000):
        await vs.store("k%d" % i, [r.random() for _ in range(32)], {})
    for i in range(5000):
        await backend.put(MemoryRecord(id="r%d" % i, content="n", memory_type=MemoryType.FACT, tenant="t", version=1,
                                       metadata={}, created_at=now, updated_at=now))

asyncio.run(fill())

def searches():
    async def go():
        for _ in range(200):
            found = await vs.search([r.random() for _ in range(32)], 5)
        return len(found)
    return asyncio.run(go())

def queries():
    async def go():
        for _ in range(20):
            found = await backend.query(tenant="t", limit=5000)
        return len(found)
    return asyncio.run(go())

JOBS = {"search": searches, "query": queries}
"""


@pytest.mark.parametrize("job, found", [("search", 5), ("query", 5000)])
def test_a_job_handed_to_a_thread_after_the_packages_atexit_function_comes_back(job, found):
    env = {"PATH": os.environ.get("PATH", ""), "PYTHONPATH": os.pathsep.join(sys.path), "PYTHONHASHSEED": "0"}
    done = subprocess.run([sys.executable, "-c", LATE_JOB, job], capture_output=True, text=True, timeout=60, env=env,
                          start_new_session=True)
    assert (done.returncode, done.stdout.splitlines()[-1:]) == (0, [f"job: returned {found}"]), done.stderr[-2000:]


# The package's atexit function with another thread in the process that only sleeps and counts, and
# none busy in the package: the bridge's workers, started by a search, are idle. The function keeps
# the GIL throughout (beside threads that pass the GIL among themselves, each time it is taken back can
# wait for hundreds of milliseconds), so the other thread counts nothing between the atexit functions
# that run just before and just after it. The switch interval is long, so the interpreter's own
# switch does not hand the other thread the GIL meanwhile.
KEPT_AT_EXIT = r"""
import asyncio, atexit, signal, sys, threading, time
signal.signal(signal.SIGINT, signal.default_int_handler)
seen, count = {}, [0]
atexit.register(lambda: print(seen["before"], count[0], flush=True))  # runs after the package's function
from quarlo.runtime.knowledge import InMemoryVectorStore
atexit.register(lambda: seen.__setitem__("before", count[0]))  # runs before it

async def search():
    vs = InMemoryVectorStore()
    for i in range(2000):
        await vs.store("k%d" % i, [float(i % 7), 1.0] * 20, {})
    return await vs.search([1.0, 2.0] * 20, 5)  # large enough to run on a worker: the pool starts

if sys.argv[1] == "workers":
    assert len(asyncio.run(search())) == 5

def counting():
    while True:
        count[0] += 1
        time.sleep(0.0002)

# Set before the counter starts: a wait for the GIL reads the interval as it begins, and one begun with
# the default would ask the main thread for the GIL a few milliseconds in.
sys.setswitchinterval(30)
threading.Thread(target=counting, daemon=True).start()
while count[0] < 10:
    time.sleep(0.001)
"""


@pytest.mark.parametrize("before", ["workers", "no workers"])
def test_the_packages_atexit_function_keeps_the_gil_when_no_thread_needs_it(before):
    env = {"PATH": os.environ.get("PATH", ""), "PYTHONPATH": os.pathsep.join(sys.path), "PYTHONHASHSEED": "0"}
    done = subprocess.run([sys.executable, "-c", KEPT_AT_EXIT, before], capture_output=True, text=True, timeout=60,
                          env=env, start_new_session=True)
    assert done.returncode == 0, done.stderr[-2000:]
    counted_before, counted_after = map(int, done.stdout.split())
    assert counted_after == counted_before


# Daemon threads drop records one after another, each record's value with a finaliser that sleeps for
# no time (each free of a record waits for the GIL behind the others). The atexit function registered
# after the import runs just before the package's, the one registered before it just after: what each
# thread finalised in between is what it did after the end began. A thread stops at its next free,
# not at its next offer (some hundred frees on).
FREES_AT_EXIT = r"""
import atexit, collections, datetime, signal, sys, threading, time
signal.signal(signal.SIGINT, signal.default_int_handler)
ending, during, before = [False], collections.Counter(), collections.Counter()
atexit.register(lambda: print(max(during.values(), default=0), min(before.values()), flush=True))
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType
atexit.register(lambda: ending.__setitem__(0, True))
THREADS, NOW = 4, datetime.datetime.now()

class Finalised:
    def __del__(self):
        counts = during if ending[0] else before
        counts[threading.get_ident()] += 1
        if counts is before and counts[threading.get_ident()] == 200:
            busy.release()
        time.sleep(0)

batches = [[MemoryRecord(id="r", content="c", memory_type=MemoryType.FACT, tenant="t", version=1, created_at=NOW,
                         updated_at=NOW, metadata={"o": Finalised()}) for _ in range(10000)] for _ in range(THREADS)]
started, busy = threading.Semaphore(0), threading.Semaphore(0)

def dropping(records):
    started.release()
    while records:
        records.pop()

for _ in range(THREADS):
    threading.Thread(target=dropping, args=(batches.pop(),), daemon=True).start()
for _ in range(THREADS):
    started.acquire()
for _ in range(THREADS):  # each thread has dropped 200 records
    if not busy.acquire(timeout=30):
        sys.exit("the threads did not drop their records")
"""


def test_a_thread_busy_dropping_records_stops_at_its_next_free_once_the_end_begins():
    env = {"PATH": os.environ.get("PATH", ""), "PYTHONPATH": os.pathsep.join(sys.path), "PYTHONHASHSEED": "0"}
    done = subprocess.run([sys.executable, "-c", FREES_AT_EXIT], capture_output=True, text=True, timeout=60, env=env,
                          start_new_session=True)
    assert done.returncode == 0, done.stderr[-2000:]
    most_during, fewest_before = map(int, done.stdout.split())
    assert fewest_before >= 200  # every thread was busy dropping as the end began
    assert most_during <= 1
