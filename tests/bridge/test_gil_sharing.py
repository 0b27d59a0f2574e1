"""A thread that keeps the package busy (a loop of vector searches on its own event loop) lets other
threads have the GIL: the main thread's short sleeps end, and the busy thread's offers of the GIL are
taken. A process with one thread makes no offer at all. Each case runs in a child interpreter, whose
threads are its own."""

import os
import subprocess
import sys

import pytest

CHILD = r"""
import asyncio, datetime, os, random, sys, tempfile, threading, time
import quarlo._bridge_testing as b
KIND, THREADS = sys.argv[1], int(sys.argv[2])
started = threading.Semaphore(0)

async def searches():
    r = random.Random(1)
    if KIND == "store":
        from quarlo.runtime.knowledge import InMemoryVectorStore
        vs = InMemoryVectorStore()
        for i in range(1000):
            await vs.store("k%d" % i, [r.random() for _ in range(16)], {})
        return lambda: vs.search([r.random() for _ in range(16)], 5)
    from quarlo.memory.backend.sqlite import SQLiteBackend
    from quarlo.memory.record import MemoryRecord
    from quarlo.memory.types import MemoryType
    store = SQLiteBackend(os.path.join(tempfile.mkdtemp(), "m.db"))
    now = datetime.datetime.now()
    for i in range(200):
        await store.put(MemoryRecord(id="r%d" % i, content="n", memory_type=MemoryType.FACT, tenant="t", version=1,
                                     metadata={}, created_at=now, updated_at=now,
                                     embedding=[r.random() for _ in range(16)]))
    return lambda: store.search([r.random() for _ in range(16)], tenant="t", limit=5)

def busy(rounds=None):
    async def go():
        step = await searches()
        started.release()
        n = 0
        while rounds is None or n < rounds:
            await step()
            n += 1
    asyncio.run(go())

if THREADS == 0:
    busy(rounds=20000)
    print(*b.gil_offers())
    sys.exit(0)
for _ in range(THREADS):
    threading.Thread(target=busy, daemon=True).start()
for _ in range(THREADS):
    started.acquire()
before = b.gil_offers()
for _ in range(50):
    time.sleep(0.001)
after = b.gil_offers()
print(after[0] - before[0], after[1] - before[1])
os._exit(0)
"""


def run(kind, threads):
    done = subprocess.run([sys.executable, "-c", CHILD, kind, str(threads)], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr[-3000:]
    return tuple(map(int, done.stdout.split()))


@pytest.mark.parametrize("kind", ["store", "sqlite"])
@pytest.mark.parametrize("threads", [1, 4])
def test_a_thread_busy_in_searches_lets_the_main_thread_have_the_gil(kind, threads):
    # The child's main thread finished its sleeps (a starved one does not within the time limit), and
    # meanwhile the busy threads offered it the GIL. (Whether an offer is taken depends on how soon the
    # woken thread gets a processor: bench/bridge_gil_share.py measures the waits.)
    made, taken = run(kind, threads)
    assert made > 0, (made, taken)


@pytest.mark.parametrize("kind", ["store", "sqlite"])
def test_a_process_with_one_thread_makes_no_offer(kind):
    assert run(kind, 0) == (0, 0)


AFTER_OFFERS = r"""
import asyncio, functools, os, sys, threading
import quarlo._bridge_testing as b
BEHIND, STEP = sys.argv[1], float(sys.argv[2]) / 1e3
b.install_test_clock()
ready = threading.Event()

# [the walk's last unit since the clock last moved, or None; how often it moved]. The other thread moves the clock on
# by STEP each time it gets the GIL after the walk ran (once a turn, however long the turn): a walk
# that waited for the GIL back after an offer finds that much of the slice's time gone. The walk's
# units and the package thread's moves run no Python code, so neither thread can be made to let
# the GIL go in the middle of one (a loaded machine makes a waiting thread ask for it).
mark = [None, 0]
move = functools.partial(b.advance_test_clock_once, mark, STEP)
unit = functools.partial(mark.__setitem__, 0)

def python_code():
    ready.set()
    while True:
        move()

def package_code():
    async def go():
        ready.set()
        while True:
            await b.sliced_walk(1_000_000, move)
    asyncio.run(go())

threading.Thread(target=python_code if BEHIND == "python" else package_code, daemon=True).start()
ready.wait()

async def main():
    trips = 0
    async def ticker():
        nonlocal trips
        while True:
            trips += 1
            await asyncio.sleep(0)
    t = asyncio.ensure_future(ticker())
    await asyncio.sleep(0)
    before, start, ended = mark[1], trips, b.steps_ended_for_ready_work()
    for _ in range(1000):  # until the clock moved often enough; a loaded machine schedules the other thread late
        await b.sliced_walk(20000, unit)
        if mark[1] - before >= 40:
            break
    t.cancel()
    print(mark[1] - before, trips - start, b.steps_ended_for_ready_work() - ended)

asyncio.run(main())
os._exit(0)
"""


@pytest.mark.parametrize(
    "behind, step_ms, comes_round",
    [
        # Within a step, the wait is other threads' time: counted as the slice's (1.5 ms), every second
        # taken offer would end the slice and send the walk through its loop (one trip of the ticker
        # each), whose select lets the GIL go for a moment and sends the next waiter to the back of
        # the queue.
        ("python", 1, False),
        # A thread busy in Python code keeps the GIL for whole switch intervals: past a step, the wait
        # counts, so the walk's loop still comes round about as often as the GIL does.
        ("python", 3, True),
        # Behind other busy threads of the package, the whole wait is theirs, however long.
        ("package", 3, False),
    ],
)
def test_a_wait_for_the_gil_after_an_offer_does_not_spend_the_slice(behind, step_ms, comes_round):
    # The walk's own units take no time on the test clock; only the other thread moves it, while the
    # walk waits to get the GIL back.
    done = subprocess.run([sys.executable, "-c", AFTER_OFFERS, behind, str(step_ms)], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr[-3000:]
    moves, trips, ended = map(int, done.stdout.split())
    assert moves >= 40, (moves, trips)
    if comes_round:
        assert trips >= moves // 4, (moves, trips)
    else:
        # A stay-out served in place while the ticker was ready ends the step, and the ticker runs once
        # (a loaded machine leaves the walk such stay-outs): that is the loop's other work let run, not
        # the wait spending the slice.
        assert trips <= moves // 10 + ended, (moves, trips, ended)


INTERVAL_CHILD = r"""
import asyncio, datetime, os, random, sys, tempfile, threading
import quarlo._bridge_testing as b
from quarlo.memory.backend.sqlite import SQLiteBackend
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType

reads = [0]
real = sys.getswitchinterval
def counted():
    reads[0] += 1
    return real()
sys.getswitchinterval = counted
b.install_test_clock(False)
threading.Thread(target=threading.Event().wait, daemon=True).start()  # another thread: offers are made

async def main():
    store = SQLiteBackend(os.path.join(tempfile.mkdtemp(), "m.db"))
    now = datetime.datetime.now()
    r = random.Random(1)
    await store.put(MemoryRecord(id="r", content="n", memory_type=MemoryType.FACT, tenant="t", version=1,
                                 metadata={}, created_at=now, updated_at=now, embedding=[r.random() for _ in range(8)]))
    async def offers(least):
        before = b.gil_offers()[0]
        while b.gil_offers()[0] - before < least:
            await store.search([r.random() for _ in range(8)], tenant="t", limit=1)
        return b.gil_offers()[0] - before
    made = await offers(20)
    first = reads[0]
    b.advance_test_clock(0.06)
    made += await offers(20)
    print(made, first, reads[0])
asyncio.run(main())
os._exit(0)
"""


def test_offers_read_the_switch_interval_once_it_can_have_changed():
    # The interval is read again only once the last reading is 50 ms old on the package's clock: under a
    # standing test clock, one reading for any number of offers, and one more once the clock moves on.
    done = subprocess.run([sys.executable, "-c", INTERVAL_CHILD], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-3000:]
    made, first, total = map(int, done.stdout.split())
    assert made >= 40 and (first, total) == (1, 2), (made, first, total)


LOWERED_ALONE = r"""
import sys, threading, time
CASE = sys.argv[1]

def idle_thread():
    stop = threading.Event()
    t = threading.Thread(target=stop.wait, daemon=True)
    t.start()
    return stop, t

sys.setswitchinterval(0.5)  # a long interval first: a check spaced by it is plain in a count of offers
if CASE == "beside_then_alone":
    stop, first = idle_thread()  # the long interval is read by offers beside this thread
import quarlo._bridge_testing as b
from quarlo.runtime.knowledge.community.detector import LouvainCommunityDetector
if CASE == "read_alone":
    b.install_test_clock(False)  # standing: the reading taken alone never gets old by itself
graphs = {}
for size in (2000, 20000):
    nodes = ["n%d" % i for i in range(size)]
    graphs[size] = [(nodes[i], nodes[(i * 7 + 1) % size], 1.0) for i in range(size)], nodes

def offers_in_detect(size=20000):
    before = b.gil_offers()[0]
    assert len(LouvainCommunityDetector().detect(*graphs[size]).levels[0]) == size
    return b.gil_offers()[0] - before

def offers_over(seconds):
    # Detects until `seconds` have passed: the offers they made, and the time they took.
    made, start = 0, time.perf_counter()
    while True:
        made += offers_in_detect()
        took = time.perf_counter() - start
        if took >= seconds:
            return "%d %f" % (made, took)

if CASE == "beside_then_alone":
    # The main thread's offers beside the other one read the long interval; alone after it, it lowers
    # the interval and goes on with the package's loops past its next check, then starts a thread.
    offers_in_detect()
    until = time.monotonic() + 0.55
    stop.set()
    first.join()
    sys.setswitchinterval(0.0005)
    while time.monotonic() < until:
        offers_in_detect(2000)
    idle_thread()
    print(offers_over(0.05))
else:
    # A reading the main thread took alone, then the interval lowered and a thread started: that
    # thread's offers beside it are spaced by the new interval.
    offers_in_detect()
    sys.setswitchinterval(0.0005)
    got = []
    t = threading.Thread(target=lambda: got.append(offers_over(0.05)))
    t.start()
    t.join()
    print(got[0])
"""


@pytest.mark.parametrize("case", ["beside_then_alone", "read_alone"])
def test_offers_follow_an_interval_lowered_by_a_thread_alone(case):
    # Loops of 20,000 nodes for at least 50 ms make many offers half a millisecond apart, and at most one
    # more than the time they took holds of the half second the interval was before.
    done = subprocess.run([sys.executable, "-c", LOWERED_ALONE, case], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-3000:]
    made, took = done.stdout.split()
    assert int(made) >= 5 and int(made) > float(took) / 0.5 + 1, done.stdout


STAY_OUT = r"""
import asyncio, os, sys, threading
import quarlo._bridge_testing as b
STAY, OTHER, AGAIN = float(sys.argv[1]), sys.argv[2], sys.argv[3] == "every"
UNITS = 20000 if AGAIN else 2000  # long enough for many offers
b.install_test_clock()  # standing: the walk's slice never runs out of itself, only an offer can end its step
threading.Thread(target=threading.Event().wait, daemon=True).start()  # another thread: offers are made

async def main():
    events = []
    async def ticker():  # the loop's other task: one that sleeps (on the loop's own clock), or one always ready
        while True:
            events.append("tick")
            await asyncio.sleep(0.001 if OTHER == "sleeps" else 0)
    t = asyncio.ensure_future(ticker())
    await asyncio.sleep(0)
    b.set_gil_stay_out(STAY)
    events.clear()

    def unit(i):
        events.append(i)
        if AGAIN:  # every offer of the walk stays out
            b.set_gil_stay_out(STAY)
    offers = b.gil_offers()[0]
    await b.sliced_walk(UNITS, unit)
    offers = b.gil_offers()[0] - offers
    units = [i for i, e in enumerate(events) if e != "tick"]
    during = events[units[0]:units[-1]].count("tick")
    # Cancelled while it stays out, a walk leaves the loop's slice to the next one.
    b.set_gil_stay_out(STAY)
    walk = asyncio.ensure_future(b.sliced_walk(2000, lambda i: None))
    await asyncio.sleep(0)  # its first step runs up to the offer
    walk.cancel()
    try:
        await walk
    except asyncio.CancelledError:
        pass
    await asyncio.wait_for(b.sliced_walk(2000, lambda i: None), 60)
    t.cancel()
    print(len(units), during, offers)

asyncio.run(main())
os._exit(0)
"""


@pytest.mark.parametrize(
    "stay_s, other, again, loop_runs",
    [
        # A short stay-out is served where the offer is made: the walk's step goes on after it.
        (0.0005, "sleeps", "once", "never"),
        # A long one ends the step: the loop's select waits for it, and the loop's other task runs each
        # time its sleep ends, instead of waiting inside the walk's step.
        (0.05, "sleeps", "once", "meanwhile"),
        # A loop with work ready would not wait in its select: the offer gives way to that work once,
        # and with work ready again, the thread would keep the GIL for it, so the stay-out is served in
        # place; the step ends after it, and the work that waited runs before the walk's next unit.
        (0.05, "ready", "once", "twice"),
        # So does every later one: a step that went on after a stay-out served in place would keep the
        # loop's ready work (a task whose sleep has ended) waiting for all the stay-outs of the step.
        (0.002, "ready", "every", "after each offer"),
    ],
)
def test_a_long_stay_out_is_the_loops_wait_not_the_steps(stay_s, other, again, loop_runs):
    done = subprocess.run([sys.executable, "-c", STAY_OUT, str(stay_s), other, again], capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-3000:]
    units, during, offers = map(int, done.stdout.split())
    assert units == (20000 if again == "every" else 2000)
    # The other task's turns between the walk's first and last unit.
    expected = {"never": during == 0, "twice": during == 2, "meanwhile": during > 1,
                "after each offer": during >= offers >= 2}
    assert expected[loop_runs], (during, offers)


# Daemon threads loop on queries of the in-memory memory store (300 records, a call of some 30
# microseconds) while the main thread collects 2,000 cycles whose finaliser sleeps for no time. Each
# such sleep lets the GIL go for some 60 microseconds (the system's timer slack), long enough for a
# waiting thread to take it: the collecting thread would get it back only at the interpreter's forced
# switch, one finaliser every switch interval (some 10 s in all, past the child's watchdog, which is a C
# thread of its own and needs no GIL). The package's threads give it back at their next round.
COLLECTION = r"""
import asyncio, datetime, faulthandler, gc, os, signal, sys, threading, time
signal.signal(signal.SIGINT, signal.default_int_handler)
faulthandler.dump_traceback_later(30, exit=True)  # the set-up
from quarlo.memory.backend import InMemoryBackend
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType
THREADS = int(sys.argv[1])
gc.disable()

class Cycle:
    def __init__(self):
        self.me = self
    def __del__(self):
        time.sleep(0)

store = InMemoryBackend()
now = datetime.datetime.now()

async def fill():
    for i in range(300):
        await store.put(MemoryRecord(id="r%d" % i, content="n", memory_type=MemoryType.FACT, tenant="t", version=1,
                                     metadata={}, created_at=now, updated_at=now))

asyncio.run(fill())
started = threading.Semaphore(0)

def querying():
    async def go():
        started.release()
        while True:
            await store.query(tenant="t", limit=300)
    asyncio.run(go())

for _ in range(THREADS):
    threading.Thread(target=querying, daemon=True).start()
for _ in range(THREADS):
    started.acquire()
faulthandler.dump_traceback_later(6, exit=True)  # the collection alone
for _ in range(2000):
    Cycle()
print(gc.collect(), flush=True)
os._exit(0)
"""


@pytest.mark.parametrize("threads", [2, 8])
def test_a_collection_whose_finalisers_sleep_gets_the_gil_back_from_package_threads(threads):
    env = {"PATH": os.environ.get("PATH", ""), "PYTHONPATH": os.pathsep.join(sys.path), "PYTHONHASHSEED": "0"}
    done = subprocess.run([sys.executable, "-c", COLLECTION, str(threads)], capture_output=True, text=True,
                          timeout=60, env=env, start_new_session=True)
    # The cycles, and whatever garbage the threads' own loops left.
    assert done.returncode == 0 and int(done.stdout) >= 2000, done.stderr[-1500:]
