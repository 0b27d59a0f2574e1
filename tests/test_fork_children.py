"""A child forked while the parent's threads are inside SQLite opens stores of its own and writes,
and the fork never waits on a lock of the package's own.

multiprocessing forks by default on Linux before 3.14, and a user cannot know which of the
package's threads are inside SQLite at that moment. A fork taken while another thread held one of
SQLite's process-wide locks (its allocator's, above all) left the child waiting on it for ever at
its first allocation. Each case runs in a fresh interpreter: four threads write to SQLite stores
without pause while the main thread forks 200 children, each opening a fresh store, writing and
reading back. Once with the package imported first (SQLite's memory statistics are off then), once
with the standard library's sqlite3 started first (they stay on, and the fork gate alone holds).

A fork waits at SQLite's gate until no other thread is inside SQLite; a thread inside a
statement's row callback may still take another lock the package holds across a fork (the vector
pools', the id generator's) before it leaves. Had the fork taken that lock first, the two would wait
on each other until the gate gave up after five seconds.
"""
import pytest

from package_copy import run_child

FORKS = 200

SCENARIO = r"""
import asyncio, os, shutil, signal, sys, tempfile, threading, time, warnings

warnings.simplefilter("ignore", DeprecationWarning)  # 3.12+: fork() of a process with threads
if sys.argv[1] == "sqlite3-first":
    import sqlite3
    sqlite3.connect(":memory:").execute("select 1").fetchall()
from quarlo.runtime.workflow.checkpoint import SQLiteCheckpointManager

forks = int(sys.argv[2])
# The stores are files in memory where the system has such a folder: what is tried is the fork and
# SQLite's locks, not the disk. On a disk each commit waits for its sync (a child makes a dozen), and
# a fork waits for the writers' syncs under way: on a shared, busy disk that took the run past its
# time limit.
shm = "/dev/shm"
folder = tempfile.mkdtemp(dir=shm if os.path.isdir(shm) and os.access(shm, os.W_OK) else None)
stop = threading.Event()
written = [0] * 4

def writer(i):
    async def main():
        store = SQLiteCheckpointManager(os.path.join(folder, f"parent{i}.db"))
        k = 0
        while not stop.is_set():
            await store.save_checkpoint(f"run{k % 20}", {"step": k, "pad": "x" * 200})
            written[i] += 1
            k += 1
    asyncio.run(main())

threads = [threading.Thread(target=writer, args=(i,)) for i in range(4)]
for t in threads:
    t.start()
while min(written) == 0:
    time.sleep(0.01)

def child(n):
    signal.signal(signal.SIGALRM, signal.SIG_DFL)  # as the run may have left it: ignored
    signal.alarm(20)  # a child's work takes milliseconds
    async def main():
        store = SQLiteCheckpointManager(os.path.join(folder, f"child{n}.db"))
        await store.save_checkpoint("run", {"n": n})
        state = await store.load_latest("run")
        assert state is not None
    asyncio.run(main())

hung, failed, running = [], [], {}

def reap():
    for pid, (n, deadline) in list(running.items()):
        done, status = os.waitpid(pid, os.WNOHANG)
        if not done:
            if time.monotonic() > deadline:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                hung.append(n)
                del running[pid]
            continue
        del running[pid]
        if os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGALRM:
            hung.append(n)
        elif status != 0:
            failed.append((n, status))

for n in range(forks):
    if hung:
        break  # one is enough to fail, and each costs the whole alarm
    while len(running) >= 4:
        reap()
        time.sleep(0.002)
    pid = os.fork()
    if pid == 0:
        try:
            child(n)
        except BaseException:
            os._exit(1)
        os._exit(0)
    running[pid] = (n, time.monotonic() + 30)
while running:
    reap()
    time.sleep(0.002)
stop.set()
for t in threads:
    t.join()
shutil.rmtree(folder, ignore_errors=True)
print(len(hung), len(failed), min(written))
"""


@pytest.mark.parametrize("order", ["package-first", "sqlite3-first"])
def test_children_forked_during_sqlite_writes_never_hang(order):
    hung, failed, written = map(int, run_child(SCENARIO, order, FORKS).split())
    assert (hung, failed) == (0, 0)
    assert written > 0


GATE = r"""
import asyncio, os, sys, tempfile, warnings

warnings.simplefilter("ignore", DeprecationWarning)  # 3.12+: fork() of a process with threads
import quarlo._bridge_testing as bt
from quarlo.runtime.workflow.checkpoint import SQLiteCheckpointManager

async def main(take):
    # SQLite first, then an id (the checkpoint's): the order in which the parts are first used.
    store = SQLiteCheckpointManager(os.path.join(tempfile.mkdtemp(), "a.db"))
    await store.save_checkpoint("run", {"a": 1})
    # A worker inside a statement's row callback, which takes the lock once the fork waits at the gate.
    holder = asyncio.ensure_future(bt.hold_inside_sqlite(take))
    while not bt.sqlite_holder_inside():
        await asyncio.sleep(0)
    pid = os.fork()
    if pid == 0:
        os._exit(0)
    _, status = os.waitpid(pid, 0)
    print(status, await holder, bt.fork_waits_timed_out())

asyncio.run(main(sys.argv[1]))
"""


@pytest.mark.parametrize("take", ["vector pool", "ids"])
def test_a_fork_does_not_wait_out_a_callback_inside_sqlite_that_takes_another_lock(take):
    status, saw_fork, timed_out = run_child(GATE, take).split()
    # The callback saw the fork at the gate, took its lock and left; the fork went on without the
    # gate's time-out, and the child exited.
    assert (status, saw_fork, timed_out) == ("0", "True", "0")
