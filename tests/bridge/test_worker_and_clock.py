"""Python calls on the bridge's worker threads, the test clock the bridge's sleeps wait on, and the
bridge's import table."""
import asyncio
import contextvars
import math
import subprocess
import sys
import threading

import pytest

import quarlo._bridge_testing as b

VAR = contextvars.ContextVar("worker_test_var", default="unset")


async def test_call_on_worker_runs_off_the_loop_in_the_callers_context():
    VAR.set("caller")

    def work(a, b_):
        return threading.current_thread() is threading.main_thread(), VAR.get(), a + b_

    on_main, seen, total = await b.call_on_worker(work, 2, 3)
    assert (on_main, seen, total) == (False, "caller", 5)


async def test_call_on_worker_raises_the_same_exception_object():
    error = KeyError("boom")

    def fail():
        raise error

    with pytest.raises(KeyError) as caught:
        await b.call_on_worker(fail)
    assert caught.value is error


async def test_cancelled_call_on_worker_runs_on_and_is_dropped():
    started, release, finished = threading.Event(), threading.Event(), threading.Event()

    def slow():
        started.set()
        release.wait(5)
        finished.set()
        return "late"

    task = asyncio.ensure_future(b.call_on_worker(slow))
    while not started.is_set():
        await asyncio.sleep(0.001)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    release.set()
    assert await asyncio.to_thread(finished.wait, 5)


async def test_sleep_waits_on_the_test_clock(clock):
    start = clock.monotonic()
    wall = clock.wall()
    sleeper = asyncio.ensure_future(b.sleep(2.5))
    await clock.settle()
    assert not sleeper.done() and clock.sleeping() == [pytest.approx(2.5)]
    clock.advance(2.0)
    await clock.settle()
    assert not sleeper.done() and clock.sleeping() == [pytest.approx(0.5)]
    clock.advance(0.5)
    await sleeper
    assert clock.monotonic() - start == pytest.approx(2.5)
    assert clock.wall() - wall == pytest.approx(2.5)


async def test_auto_advance_and_cancelled_sleepers(clock):
    cancelled = asyncio.ensure_future(b.sleep(10))
    await clock.settle()
    cancelled.cancel()
    with pytest.raises(asyncio.CancelledError):
        await cancelled
    assert clock.sleeping() == []
    clock.auto_advance()
    start = clock.monotonic()
    await b.sleep(3)
    await b.sleep(0)
    assert clock.monotonic() - start == pytest.approx(3)


async def test_a_nan_limit_or_sleep_arms_no_timer_and_holds_back_no_other_limit(clock):
    loop = asyncio.get_running_loop()
    other = asyncio.ensure_future(b.under_deadline(loop.create_future(), 0.5))
    await clock.settle()
    timers = len(loop._scheduled)
    with pytest.raises(ValueError, match=r"^time limit must be a number, not nan$"):
        await b.under_deadline(loop.create_future(), math.nan)
    with pytest.raises(ValueError, match=r"^sleep length must be a number, not nan$"):
        await b.sleep(math.nan)
    assert len(loop._scheduled) == timers and clock.sleeping() == []
    clock.advance(0.5)
    assert await asyncio.wait_for(other, 5) == "timed out"


async def test_an_infinite_limit_arms_no_timer(clock):
    loop = asyncio.get_running_loop()
    timers = len(loop._scheduled)
    waited = loop.create_future()
    guarded = asyncio.ensure_future(b.under_deadline(waited, math.inf))
    await clock.settle()
    assert len(loop._scheduled) == timers
    clock.advance(10.0**9)
    await clock.settle()
    waited.set_result("done")
    assert await guarded == "done"


async def test_removing_the_clock_wakes_every_sleeper():
    b.install_test_clock()
    try:
        sleeper = asyncio.ensure_future(b.sleep(100))
        await asyncio.sleep(0)
    finally:
        b.remove_test_clock()
    await asyncio.wait_for(sleeper, 5)
    assert b.pending_sleeps() == []


def test_every_row_of_the_import_table_names_an_object():
    # In a child interpreter: importing every module here would change what later tests of this
    # process find in sys.modules.
    code = """
import functools, importlib
import quarlo._bridge_testing as b
rows = b.import_table_rows()
assert rows and len(set(rows)) == len(rows), "duplicate rows"
for module, attr in rows:
    functools.reduce(getattr, attr.split("."), importlib.import_module(module))
print(len(rows))
"""
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert int(done.stdout) > 0


async def fresh_slice(clock):
    """Spends whatever slice the thread's clock is in, so that a new one begins at the standing clock."""
    clock.advance(0.01)
    await b.sliced_walk(1, lambda i: None)
    await clock.settle()


async def ticks(log, n=40):
    for _ in range(n):
        log.append("tick")
        await asyncio.sleep(0)


@pytest.mark.parametrize("unit_ms, per_slice", [(0.0, None), (0.6, 4), (1.1, 2), (3.0, 1)])
async def test_a_sliced_loop_gives_a_pass_each_time_its_slice_is_spent(clock, unit_ms, per_slice):
    """The slice clock is the package's monotonic one: standing still, a long loop never suspends;
    units of work that take time give the loop a pass once 2 ms are spent, and only then."""
    await fresh_slice(clock)
    log = []

    def unit(i):
        clock.advance(unit_ms / 1000)
        log.append(i)

    walk = asyncio.ensure_future(b.sliced_walk(8, unit))
    ticker = asyncio.ensure_future(ticks(log))
    await walk
    ticker.cancel()
    seen = [log[:log.index(i)].count("tick") for i in range(8)]
    assert seen == [0] * 8 if per_slice is None else [i // per_slice for i in range(8)]


async def test_concurrent_sliced_loops_share_one_slice(clock):
    """Loops of concurrent calls read one slice: once one spent it, the other steps aside at its next
    unit and does no more work until the loop has run its other tasks, so between two ticks of the
    loop at most one slice of work runs, whichever calls it belongs to."""
    await fresh_slice(clock)
    log = []

    def unit(name):
        def run(i):
            clock.advance(0.0011)
            log.append(f"{name}{i}")
        return run

    walks = [asyncio.ensure_future(b.sliced_walk(4, unit(name))) for name in "AB"]
    ticker = asyncio.ensure_future(ticks(log))
    await asyncio.gather(*walks)
    ticker.cancel()
    assert " ".join(log[:log.index("B3") + 1]) == "A0 A1 B0 tick A2 A3 tick B1 B2 tick B3"


async def test_a_new_test_clock_begins_a_new_slice(clock):
    """A slice begun on one manual clock does not run on into the next one, even when the new clock
    reads a little past where the old slice began: its first sliced unit after 2 ms gives the pass."""
    clock.advance(10.0)
    await fresh_slice(clock)
    old_start = clock.monotonic()
    b.remove_test_clock()
    b.install_test_clock(False)
    clock.advance(old_start - clock.monotonic() + 0.0005)  # 0.5 ms past the old slice's start
    assert clock.monotonic() > old_start
    log = []

    def unit(i):
        clock.advance(0.0008)
        log.append(i)

    walk = asyncio.ensure_future(b.sliced_walk(4, unit))
    ticker = asyncio.ensure_future(ticks(log))
    await walk
    ticker.cancel()
    assert log.index("tick") == 1  # the new clock's slice was long spent: the first unit gives the pass


BIND_UNDER_A_STANDING_CLOCK = """
import inspect
import quarlo._bridge_testing as b
b.install_test_clock(False)  # stands still from here on
from quarlo.runtime.knowledge.policies.retrieval import RetrievalPolicy  # records made afresh from the clock
print(inspect.signature(RetrievalPolicy))
"""


def test_classes_bound_while_the_test_clock_stands_still_bind_as_under_the_system_clock():
    """Binding tells a default read from the clock from a constant by making it twice, a clock step apart: under
    a test clock that step never came, and the first import of such a module in a test spun for ever."""
    import inspect
    import os

    from quarlo.runtime.knowledge.policies.retrieval import RetrievalPolicy

    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, "-c", BIND_UNDER_A_STANDING_CLOCK], capture_output=True, text=True,
                         env=env, timeout=60)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.strip() == str(inspect.signature(RetrievalPolicy))


def test_the_interpreter_exits_while_a_user_call_still_blocks():
    """A call still inside a user's blocking code at exit is left as a daemon thread is: the process
    ends, and idle threads of the pool leave."""
    code = (
        "import asyncio, threading\n"
        "import quarlo._bridge_testing as b\n"
        "forever = threading.Event()\n"
        "async def main():\n"
        "    assert await b.call_on_worker(lambda: 1) == 1\n"
        "    asyncio.ensure_future(b.call_on_worker(forever.wait))\n"
        "    await asyncio.sleep(0)\n"
        "    print('left')\n"
        "asyncio.run(main())\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0 and done.stdout == "left\n", done.stderr


def test_the_interpreter_exits_while_user_steps_keep_taking_the_gil():
    """Replaced provider steps that keep releasing and taking the GIL (a loop of short sleeps) while the
    interpreter finalises: Python ends each such thread as it next takes the GIL, and the process exits
    cleanly rather than aborting on the end of a worker."""
    code = (
        "import asyncio, threading, time\n"
        "from quarlo.core.types import Message\n"
        "from quarlo.providers import OpenAICompatibleProvider\n"
        "started = threading.Semaphore(0)\n"
        "class Slow(OpenAICompatibleProvider):\n"
        "    def _request(self, path, payload):\n"
        "        started.release()\n"
        "        for _ in range(2000):\n"
        "            time.sleep(0.001)\n"
        "        return {'choices': [{'message': {'content': 'late'}}]}\n"
        "async def main():\n"
        "    p = Slow('sk-test', base_url='http://127.0.0.1:9/v1')\n"
        "    for _ in range(16):\n"
        "        asyncio.ensure_future(p.chat([Message(role='user', content='hi')]))\n"
        "    await asyncio.to_thread(lambda: all(started.acquire(timeout=20) for _ in range(16)))\n"
        "    print('left')\n"
        "asyncio.run(main())\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert (done.returncode, done.stdout, done.stderr) == (0, "left\n", "")


# Child code: daemon threads that keep letting go of the GIL inside the package and taking it back
# (blocking provider requests to a loopback server answering 503, a SQLite
# store's state read under its lock) while the main thread ends the interpreter.
EXIT_WITH_DAEMONS = """
import sys, threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from quarlo.memory.backend.sqlite import SQLiteBackend
from quarlo.providers import OpenAICompatibleProvider

class Busy(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def do_POST(self):
        self.rfile.read(int(self.headers["Content-Length"]))
        self.send_response(503)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"{}")

server = ThreadingHTTPServer(("127.0.0.1", 0), Busy)
server.daemon_threads = True
threading.Thread(target=server.serve_forever, daemon=True).start()
provider = OpenAICompatibleProvider("sk-test", model="m", base_url=f"http://127.0.0.1:{server.server_port}/v1",
                                    max_retries=1)
store = SQLiteBackend(sys.argv[2])
started = threading.Semaphore(0)

def request():
    try:
        provider._request("/chat/completions", {"model": "m", "messages": []})
    except Exception:
        pass

request()  # the error classes imported once, before the threads race to them

def requests():
    started.release()
    while True:
        request()

def reads():
    started.release()
    while True:
        store._lexicon_built

for i in range(12):
    threading.Thread(target=(requests, reads)[i % 2], daemon=True).start()
for _ in range(12):
    started.acquire()
if sys.argv[1] == "raise":
    raise RuntimeError("the main thread ends")
sys.exit(3)
"""


@pytest.mark.parametrize("how, rc", [("raise", 1), ("exit", 3)])
def test_the_interpreter_exits_while_daemon_threads_wait_for_the_gil_inside_the_package(tmp_path, how, rc):
    done = subprocess.run([sys.executable, "-c", EXIT_WITH_DAEMONS, how, str(tmp_path / "m.db")], capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == rc, done.stderr
    assert "terminate" not in done.stderr and "FATAL" not in done.stderr, done.stderr
