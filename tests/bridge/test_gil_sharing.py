"""A thread that keeps the package busy (a loop of vector searches on its own event loop) lets other
threads have the GIL: the main thread's short sleeps end, and the busy thread's offers of the GIL are
taken. A search small enough to run where it is awaited lets the GIL go while it scores when another
thread could take it, and keeps it in a process with one thread, where nothing is offered at all.
Each case runs in a child interpreter, whose threads are its own."""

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


RELEASES = r"""
import asyncio, datetime, os, random, sys, tempfile, threading
import quarlo._bridge_testing as b
KIND, ROWS, OTHER = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "other"
r = random.Random(1)

async def main():
    if KIND == "store":
        from quarlo.runtime.knowledge import InMemoryVectorStore
        vs = InMemoryVectorStore()
        for i in range(ROWS):
            await vs.store("k%d" % i, [r.random() for _ in range(32)], {})
        search = lambda q: vs.search(q, 5)
    else:
        from quarlo.memory.backend.sqlite import SQLiteBackend
        from quarlo.memory.record import MemoryRecord
        from quarlo.memory.types import MemoryType
        store = SQLiteBackend(os.path.join(tempfile.mkdtemp(), "m.db"))
        now = datetime.datetime.now()
        for i in range(ROWS):
            await store.put(MemoryRecord(id="r%d" % i, content="n", memory_type=MemoryType.FACT, tenant="t",
                                         version=1, metadata={}, created_at=now, updated_at=now,
                                         embedding=[r.random() for _ in range(32)]))
        await store.search([r.random() for _ in range(32)], tenant="t", limit=5)  # builds the vector cache
        search = lambda q: store.search(q, tenant="t", limit=5)
    stop = threading.Event()
    other = threading.Thread(target=stop.wait) if OTHER else None
    if other:
        other.start()
    before = b.shared_gil_releases()
    found = [await search([r.random() for _ in range(32)]) for _ in range(100)]
    after = b.shared_gil_releases()
    stop.set()
    if other:
        other.join()
    assert all(len(f) == 5 for f in found), found
    print(after - before)

asyncio.run(main())
"""


@pytest.mark.parametrize("kind, rows, other, releases", [
    # Another thread (idle here) could use the GIL: every search lets it go.
    ("store", 2000, True, 100),
    ("sqlite", 2000, True, 100),
    # Alone, there is nothing to let it go for.
    ("store", 2000, False, 0),
    ("sqlite", 2000, False, 0),
    # Too little work to be worth a release (the SQLite store's reads its rows from the file: always worth one).
    ("store", 20, True, 0),
], ids=["store-shared", "sqlite-shared", "store-alone", "sqlite-alone", "store-tiny"])
def test_a_small_search_lets_the_gil_go_only_when_another_thread_could_take_it(kind, rows, other, releases):
    done = subprocess.run([sys.executable, "-c", RELEASES, kind, str(rows), "other" if other else "alone"],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-3000:]
    assert int(done.stdout.split()[-1]) == releases
