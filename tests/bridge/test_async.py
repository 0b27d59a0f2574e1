"""The async bridge: C++ coroutines driven by asyncio, and C++ awaiting Python."""
import asyncio
import collections.abc
import contextvars
import gc
import inspect
import sys
import traceback
import weakref

import pytest

import quarlo._bridge_testing as b


async def test_classification_and_await():
    c = b.ping()
    assert asyncio.iscoroutine(c)
    assert inspect.isawaitable(c)
    assert isinstance(c, collections.abc.Coroutine)
    assert await c is None
    assert await b.add_later(2, 3) == 5
    assert await asyncio.create_task(b.add_later(1, 1)) == 2


async def test_cpp_awaits_python_coroutine_that_suspends_several_times():
    steps = []

    async def cb(x):
        for i in range(5):
            steps.append(i)
            await asyncio.sleep(0)
        await asyncio.sleep(0.005)
        return (x, "py")

    assert await b.call_async(cb, 7) == (7, "py")
    assert steps == [0, 1, 2, 3, 4]


async def test_nested_cpp_tasks_and_tuple_results():
    async def quick():
        return 42

    assert await b.outer(quick) == ("outer", ("inner", 42))
    assert await b.return_tuple() == (1, 2)
    c = b.return_tuple()
    with pytest.raises(StopIteration) as info:
        c.send(None)
    assert info.value.value == (1, 2)


async def test_call_maybe_async_accepts_plain_and_async_callables():
    async def add(a, b):
        await asyncio.sleep(0)
        return a + b

    assert await b.call_maybe_async(lambda a, b: a * b, 3, 4) == 12
    assert await b.call_maybe_async(add, 3, 4) == 7


async def test_gather_of_a_thousand_cpp_tasks():
    results = await asyncio.gather(*(b.add_later(i, 1, 0) for i in range(1000)))
    assert results == [i + 1 for i in range(1000)]
    assert await b.gather_pings(1000) == 1000


def sleeper_logging_to(log):
    """An async callable that sleeps long and logs when its finally block runs."""

    async def slow():
        try:
            await asyncio.sleep(10)
        finally:
            log.append("py: finally")

    return slow


class Boom(Exception):
    pass


async def test_python_exception_reaches_cpp_and_comes_back_as_the_same_object():
    err = Boom("boom")

    async def raiser(_):
        await asyncio.sleep(0)
        raise err

    with pytest.raises(Boom) as info:
        await b.call_async(raiser, 1)
    assert info.value is err
    assert "in raiser" in "".join(traceback.format_exception(info.value))


@pytest.mark.parametrize(
    "make, exc_type, text",
    [
        (lambda: b.throw_cpp(), RuntimeError, "from C++"),
        (lambda: b.fail_later(), ValueError, "bad input"),
    ],
)
async def test_cpp_exceptions_arrive_with_their_python_type(make, exc_type, text):
    with pytest.raises(exc_type, match=text):
        await make()


async def test_ordinary_errors_are_caught_but_cancellation_passes():
    async def fails():
        raise ValueError("x")

    assert await b.catch_ordinary(fails) == "caught"

    async def slow():
        await asyncio.sleep(10)

    task = asyncio.create_task(b.catch_ordinary(slow))
    await asyncio.sleep(0.01)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task


async def test_cancellation_during_python_await_runs_python_finally_first():
    log = []
    slow = sleeper_logging_to(log)
    task = asyncio.create_task(b.guarded(slow, log))
    await asyncio.sleep(0.01)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert log == ["py: finally", "cpp: saw CancelledError"]
    assert task.cancelled()


async def test_cancellation_during_worker_job_drops_the_late_result():
    loop = asyncio.get_running_loop()
    errors = []
    loop.set_exception_handler(lambda _loop, ctx: errors.append(ctx))
    # The job lasts well past the cancelling, so that it is still running when its caller goes even
    # when a loaded machine holds this thread back.
    task = asyncio.create_task(b.add_later(1, 1, 400))
    await asyncio.sleep(0.01)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    await asyncio.sleep(0.45)  # the job ends; its completion is skipped
    assert errors == []


async def test_cancelled_worker_jobs_that_have_not_started_never_run():
    started0, abandoned0 = b.job_counts()
    # Far more jobs than worker threads: most are still queued when their tasks are cancelled. A job
    # lasts well past the cancelling, so that one started at once is still running when its caller
    # goes even on a loaded machine (a job that ended first would rightly not count as abandoned).
    tasks = [asyncio.create_task(b.counted_sleep(1000)) for _ in range(300)]
    await asyncio.sleep(0.005)
    for t in tasks:
        t.cancel()
    results = await asyncio.gather(*tasks, return_exceptions=True)
    assert all(isinstance(r, asyncio.CancelledError) for r in results)
    for _ in range(1000):  # the jobs already running end, each within 1 s of running time
        started, abandoned = b.job_counts()
        if abandoned - abandoned0 == started - started0:
            break
        await asyncio.sleep(0.01)
    assert 0 < started - started0 <= 64
    assert abandoned - abandoned0 == started - started0  # each running one learns its caller is gone
    assert await b.counted_sleep(1) == 1  # the pool serves the next caller at once


async def test_wait_for_and_timeout_accept_cpp_coroutines():
    with pytest.raises(asyncio.TimeoutError):
        await asyncio.wait_for(b.add_later(1, 1, 500), 0.02)
    with pytest.raises(TimeoutError):
        async with asyncio.timeout(0.02):
            await b.add_later(1, 1, 500)

    async def slow():
        await asyncio.sleep(10)

    with pytest.raises(asyncio.TimeoutError):
        await b.wait_for_python(slow, 0.02)


async def test_close_of_a_suspended_coroutine():
    log = []
    slow = sleeper_logging_to(log)
    c = b.guarded(slow, log)
    fut = c.send(None)
    assert asyncio.isfuture(fut)
    c.close()
    assert log == ["py: finally", "cpp: saw GeneratorExit"]
    with pytest.raises(RuntimeError, match="reuse"):
        c.send(None)


async def test_awaiting_a_coroutine_twice_is_an_error():
    c = b.ping()
    await c
    with pytest.raises(RuntimeError, match="cannot reuse already awaited coroutine"):
        await c


async def test_contextvar_set_in_a_task_is_seen_from_cpp():
    var = contextvars.ContextVar("tenant", default="none")

    async def in_task(value):
        var.set(value)
        return await b.read_contextvar(var)

    results = await asyncio.gather(in_task("a"), in_task("b"))
    assert results == ["a", "b"]
    assert await b.read_contextvar(var) == "none"


async def test_worker_jobs_overlap_in_time():
    (s1, e1), (s2, e2) = await asyncio.gather(b.timed_block(100), b.timed_block(100))
    assert s1 < e2 and s2 < e1  # each started before the other ended: the GIL was released


async def test_semaphore_bounds_cpp_coroutines():
    assert await b.semaphore_peak(8, 3) == 3


async def test_async_generator():
    assert [i async for i in b.countdown(3)] == [3, 2, 1]
    ticks = []

    async def tick():
        ticks.append(1)
        await asyncio.sleep(0)

    assert [i async for i in b.countdown(4, tick)] == [4, 3, 2, 1]
    assert len(ticks) == 4
    gen = b.countdown(5)
    assert await gen.__anext__() == 5
    await gen.aclose()
    with pytest.raises(StopAsyncIteration):
        await gen.__anext__()


async def test_async_generator_protocol_asend_athrow_aclose():
    log = []
    ticks = []

    async def tick():
        ticks.append(1)
        await asyncio.sleep(0)

    gen = b.echo(4, log, tick)
    assert isinstance(gen, collections.abc.AsyncGenerator)
    assert gen.__aiter__() is gen
    with pytest.raises(TypeError, match="just-started async generator"):
        await gen.asend("early")
    assert await gen.asend(None) == 0
    assert await gen.asend("hello") == 1  # the sent value is what the co_yield produced
    err = ValueError("from the consumer")
    assert await gen.athrow(err) == 2  # caught where the item was yielded; the next item follows
    assert log == ["hello", err] and log[1] is err
    assert len(ticks) == 2
    other = KeyError("not caught")
    with pytest.raises(KeyError) as raised:
        await gen.athrow(other)
    assert raised.value is other
    with pytest.raises(StopAsyncIteration):
        await gen.__anext__()
    assert await gen.athrow(ValueError("late")) is None  # a finished generator, as in Python


async def test_async_generator_athrow_before_start_and_aclosing():
    import contextlib

    gen = b.echo(3, [])
    with pytest.raises(ValueError, match="early"):
        await gen.athrow(ValueError("early"))
    with pytest.raises(StopAsyncIteration):
        await gen.__anext__()
    seen = []
    async with contextlib.aclosing(b.echo(5, [])) as gen:
        async for item in gen:
            seen.append(item)
            if item == 1:
                break
    assert seen == [0, 1]
    with pytest.raises(StopAsyncIteration):
        await gen.__anext__()


async def py_closing(n, log, cleanup, yield_again=False):
    """What b.closing does, written in Python: the reference for the table below."""
    stopped = None
    try:
        for i in range(n):
            yield i
    except BaseException as e:
        log.append(type(e).__name__)
        stopped = e
    await cleanup()
    log.append("cleanup done")
    if yield_again:
        yield "again"
    if stopped is not None:
        raise stopped


async def drive(make, scenario):
    """Runs one scenario on a generator made by `make`; returns each step's outcome and the log after it."""
    log, seen = [], []

    async def cleanup():
        await asyncio.sleep(0)
        log.append("slept")

    async def failing():
        await asyncio.sleep(0)
        raise KeyError("cleanup failed")

    gate = asyncio.Event()

    async def gated():
        await gate.wait()

    async def step(awaitable):
        try:
            seen.append(("ok", await awaitable))
        except BaseException as e:
            seen.append((type(e).__name__, str(e)))
        seen.append(list(log))

    if scenario == "aclose before the first step":
        gen = make(3, log, cleanup)
        await step(gen.aclose())
        await step(gen.asend(None))
        return seen
    gen = make(3, log, {"failing cleanup": failing, "aclose while running": gated,
                        "cancelled during cleanup": lambda: asyncio.Event().wait()}.get(scenario, cleanup),
               scenario == "yield after GeneratorExit")
    await step(gen.__anext__())
    if scenario == "athrow at the yield":
        await step(gen.athrow(ValueError("from the consumer")))
        await step(gen.__anext__())
    elif scenario in ("aclose while running", "cancelled during cleanup"):
        closing = asyncio.ensure_future(gen.aclose())
        await asyncio.sleep(0)
        if scenario == "aclose while running":
            await step(gen.aclose())
            gate.set()
        else:
            closing.cancel()
        await step(closing)
    else:
        await step(gen.aclose())  # the cleanup's await has finished when aclose() returns
        if scenario != "yield after GeneratorExit":  # past that, Python's generator is in a state of its own
            await step(gen.aclose() if scenario == "aclose twice" else gen.__anext__())
    return seen


@pytest.mark.parametrize("scenario", [
    "aclose with a pending cleanup", "aclose twice", "aclose before the first step", "athrow at the yield",
    "yield after GeneratorExit", "failing cleanup", "aclose while running", "cancelled during cleanup",
])
async def test_async_generator_close_and_throw_behave_like_python(scenario):
    assert await drive(b.closing, scenario) == await drive(py_closing, scenario)


async def test_async_shim_behaves_like_python_code():
    assert inspect.iscoroutinefunction(b.shimmed)
    assert str(inspect.signature(b.shimmed)) == "(a: 'int', b: 'int' = 2, *, c: 'str' = 'x')"
    assert b.shimmed.__doc__ == "Returns its arguments as a tuple."
    assert await b.shimmed(1) == (1, 2, "x")
    assert await b.shimmed(1, b=3, c="y") == (1, 3, "y")
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'a'"):
        b.shimmed()


async def test_cycle_through_an_unfinished_coroutine_is_collected():
    class Holder:
        pass

    fut = asyncio.get_running_loop().create_future()
    holder = Holder()
    holder.coro = b.hold_while(holder, lambda: fut)
    holder.coro.send(None)  # suspended on the future
    ref = weakref.ref(holder)
    del holder
    gc.collect()
    assert ref() is None
    fut.cancel()


async def test_no_growth_over_many_awaits():
    async def py_quick(x):
        return x

    async def run(n):
        for _ in range(n):
            await b.ping()
            await b.call_async(py_quick, 1)
            await b.outer(lambda: py_quick(2))

    await run(1000)
    gc.collect()
    before_refs = sys.gettotalrefcount() if hasattr(sys, "gettotalrefcount") else None
    before_blocks = sys.getallocatedblocks()
    await run(100_000)
    gc.collect()
    assert sys.getallocatedblocks() - before_blocks < 200
    if before_refs is not None:
        assert sys.gettotalrefcount() - before_refs < 200


@pytest.mark.parametrize("suspend", [False, True], ids=["completes-at-once", "suspends"])
async def test_coroutine_objects_come_fresh_after_many_were_dropped(suspend):
    async def cb(x):
        if suspend:
            await asyncio.sleep(0)
        return x

    # More live coroutine objects than the bridge keeps for reuse, each with a weak reference.
    dropped = []
    coros = [b.call_async(cb, i) for i in range(300)]
    refs = [weakref.ref(c, lambda r: dropped.append(r)) for c in coros]
    assert [await c for c in coros[:150]] == list(range(150))
    for c in coros[150:]:
        c.close()
    del coros, c
    gc.collect()
    assert all(r() is None for r in refs) and len(dropped) == 300
    # Objects made after that start unstarted and unfinished, whatever memory they reuse.
    again = [b.call_async(cb, i) for i in range(100)]
    assert all(c.cr_await is None and not c.cr_running for c in again)
    assert [await c for c in again] == list(range(100))
    with pytest.raises(RuntimeError, match="cannot reuse already awaited coroutine"):
        await again[0]
    held = b.call_async(cb, "late")
    del again
    gc.collect()
    assert await held == "late"


async def test_worker_functions_owning_strings_and_try_block_locals():
    results = await asyncio.gather(*(b.echo_on_worker("ab" * 20, n) for n in range(1, 30)))
    assert results == [("ab" * 20) * n + "/" + "ab" * 20 for n in range(1, 30)]

    async def ok():
        await asyncio.sleep(0)
        return 5

    async def fails():
        await asyncio.sleep(0)
        raise ValueError("no")

    assert await b.call_with_strings("hi") == (
        "hixhi and a longer tail that does not fit in a small buffer!|shorty!"
    )
    assert await b.try_locals(ok) == (5, "held across the await", 3)
    assert await b.try_locals(fails) == "caught"
    task = asyncio.create_task(b.try_locals(lambda: asyncio.sleep(10)))
    await asyncio.sleep(0.01)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task


def test_a_coroutine_running_off_its_end_raises_instead_of_crashing():
    # Run in a child: before, reading the value that was never made crashed the interpreter.
    import subprocess

    code = (
        "import asyncio, quarlo._bridge_testing as b\n"
        "async def main():\n"
        "    assert await b.maybe_returns(True) is None\n"
        "    for f in (b.maybe_returns, b.await_maybe_returns):\n"
        "        try:\n"
        "            await f(False)\n"
        "        except RuntimeError as e:\n"
        "            print(type(e).__name__, e)\n"
        "asyncio.run(main())\n"
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        "RuntimeError a C++ coroutine finished without returning a value"
    ] * 2
