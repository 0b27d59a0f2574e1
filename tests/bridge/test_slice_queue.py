"""Sliced loops that must step aside wait their turn in one queue per loop: each pass lets on only
as many as its slice can serve, first come first served."""

import asyncio
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import quarlo._bridge_testing as b


async def fresh_slice(clock):
    """Spends whatever slice the thread's clock is in, so that a new one begins at the standing clock."""
    clock.advance(0.01)
    await b.sliced_walk(1, lambda i: None)
    await clock.settle()


def walker(clock, log, name, ms=1.6):
    """A unit that spends a whole slice on its own (1.5 ms)."""
    def unit(i):
        clock.advance(ms / 1000)
        log.append(f"{name}{i}")
    return unit


def after_first(log):
    """The units of each walk after its first, in the order they ran."""
    return [u for u in log if u != "tick" and u[1:] != "0"]


async def test_waiters_take_turns_in_the_order_they_stepped_aside(clock):
    """A loop that spent the slice goes to the back of the queue: the walks run round by round instead
    of the first spender taking every new slice, and each pass after the first runs one unit."""
    await fresh_slice(clock)
    log, names = [], "ABCDE"
    walks = [asyncio.ensure_future(b.sliced_walk(4, walker(clock, log, n))) for n in names]

    async def ticks():
        while True:
            log.append("tick")
            await asyncio.sleep(0)

    ticker = asyncio.ensure_future(ticks())
    await asyncio.wait_for(asyncio.gather(*walks), 5)
    ticker.cancel()
    assert after_first(log) == [f"{n}{i}" for i in (1, 2, 3) for n in names]
    between = " ".join(log[log.index("tick"):]).split("tick")
    assert max(len(s.split()) for s in between) <= 1


async def test_a_pass_resumes_only_the_waiters_it_can_serve(clock):
    """With a hundred loops waiting and every unit spending a slice, the loop's ready queue holds a
    handful of steps per pass, not one per waiter. (Once only the walks' endings are left, each turn
    lets more of them on.)"""
    await fresh_slice(clock)
    log = []
    walks = [asyncio.ensure_future(b.sliced_walk(3, walker(clock, log, f"w{i:03}"))) for i in range(100)]
    loop = asyncio.get_running_loop()
    ready = []

    async def ticks():
        while True:
            if len(log) < 300:
                ready.append(len(loop._ready))
            await asyncio.sleep(0)

    ticker = asyncio.ensure_future(ticks())
    await asyncio.wait_for(asyncio.gather(*walks), 10)
    ticker.cancel()
    assert len(log) == 300
    assert len(ready) > 200 and max(ready[3:]) <= 8


@pytest.mark.parametrize("cancel", ["B", "C"])  # B is let on at A1, C still queued
async def test_a_cancelled_waiter_leaves_the_queue_without_costing_the_next_its_turn(clock, cancel):
    await fresh_slice(clock)
    log = []
    walks = {n: asyncio.ensure_future(b.sliced_walk(4, walker(clock, log, n))) for n in "ABC"}

    async def canceller():
        while "A1" not in log:
            await asyncio.sleep(0)
        walks[cancel].cancel()

    killer = asyncio.ensure_future(canceller())
    done = await asyncio.wait_for(asyncio.gather(*walks.values(), return_exceptions=True), 5)
    await killer
    assert isinstance(done["ABC".index(cancel)], asyncio.CancelledError)
    rest = [n for n in "ABC" if n != cancel]
    assert not any(f"{cancel}{i}" in log for i in (2, 3))
    assert after_first(log) == ["A1"] + [f"{n}{i}" for i in (1, 2, 3) for n in rest if f"{n}{i}" != "A1"]


def test_loops_on_two_threads_each_keep_their_own_queue():
    """Each thread has its own slice clock and queue: no thread wakes another loop's futures (debug
    mode refuses a call from the wrong thread), and every walk on both threads finishes."""
    results, errors = {}, []

    def busy(i):
        end = time.perf_counter() + 0.0004
        while time.perf_counter() < end:
            pass

    async def main(name):
        counts = await asyncio.wait_for(asyncio.gather(*(b.sliced_walk(15, busy) for _ in range(6))), 30)
        results[name] = len(counts)

    def run(name):
        try:
            asyncio.run(main(name), debug=True)
        except BaseException as e:  # reported below
            errors.append(e)

    threads = [threading.Thread(target=run, args=(n,)) for n in ("one", "two")]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert errors == []
    assert results == {"one": 6, "two": 6}


def test_a_loop_that_stopped_with_waiters_hands_the_clock_on_and_keeps_them(clock):
    """A loop stops while its walks wait their turn; another loop on the thread runs a walk of its
    own through spent slices; back on the first loop, every waiting walk finishes."""
    log = []
    first = asyncio.new_event_loop()
    try:
        walks = [first.create_task(b.sliced_walk(3, walker(clock, log, n))) for n in "ABC"]
        first.run_until_complete(asyncio.sleep(0))  # A spent the slice, B and C queued
        assert "C0" in log and "C1" not in log

        async def other():
            await b.sliced_walk(3, walker(clock, log, "X"))

        asyncio.run(asyncio.wait_for(other(), 5))
        assert [u for u in log if u.startswith("X")] == ["X0", "X1", "X2"]
        first.run_until_complete(asyncio.wait_for(asyncio.gather(*walks), 5))
        assert all(f"{n}2" in log for n in "ABC")
    finally:
        first.close()


def test_a_forked_child_starts_clean():
    """A child forked while the parent's walks wait in the queue runs sliced walks on a loop of its
    own to the end; the parent's walks finish too."""
    code = textwrap.dedent("""
        import asyncio, os, sys, time
        import quarlo._bridge_testing as b

        def busy(i):
            end = time.perf_counter() + 0.002
            while time.perf_counter() < end:
                pass

        async def parent():
            walks = [asyncio.ensure_future(b.sliced_walk(3, busy)) for _ in range(4)]
            await asyncio.sleep(0)
            await asyncio.sleep(0)
            pid = os.fork()
            if pid == 0:
                try:
                    asyncio.events._set_running_loop(None)
                    asyncio.run(asyncio.wait_for(b.sliced_walk(5, busy), 5))
                    code = 0
                except BaseException:
                    code = 3
                os._exit(code)
            await asyncio.wait_for(asyncio.gather(*walks), 5)
            _, status = os.waitpid(pid, 0)
            return os.waitstatus_to_exitcode(status)

        sys.exit(asyncio.run(parent()))
    """)
    done = subprocess.run([sys.executable, "-W", "ignore", "-c", code], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
