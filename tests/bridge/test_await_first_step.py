"""C++ awaiting a Python awaitable takes its first step at once: what finishes on it never goes
through the loop, and what waits still suspends the awaiting task exactly as `await` would."""
import asyncio
import contextvars
import traceback

import pytest

import quarlo._bridge_testing as b


class Ready:
    """An awaitable whose __await__ is a plain iterator, not a generator."""

    def __await__(self):
        return iter(())


def returns_at_once():
    def gen():
        return "done"
        yield  # noqa: unreachable: makes this a generator

    class A:
        def __await__(self):
            return gen()

    return A()


async def coro_value(x):
    return ("value", x)


@pytest.mark.parametrize("make, expected", [
    (lambda x: coro_value(x), ("value", 3)),
    (lambda x: Ready(), None),
    (lambda x: returns_at_once(), "done"),
])
async def test_awaitables_that_finish_on_their_first_step(make, expected):
    order = []
    asyncio.get_running_loop().call_soon(order.append, "loop")
    assert await b.call_async(make, 3) == expected
    order.append("after")
    # Nothing gave the loop a pass: the callback posted before runs only later.
    assert order == ["after"]
    await asyncio.sleep(0)
    assert order == ["after", "loop"]


class Boom(Exception):
    pass


async def test_an_error_on_the_first_step_is_the_same_object_with_its_traceback():
    raised = []

    async def fails(x):
        err = Boom(x)
        raised.append(err)
        raise err

    with pytest.raises(Boom) as info:
        await b.call_async(fails, "x")
    assert info.value is raised[0]
    assert "fails" in [f.name for f in traceback.extract_tb(info.value.__traceback__)]


@pytest.mark.parametrize("wait", ["future", "sleep0"])
async def test_a_first_step_that_waits_suspends_the_task(wait):
    loop = asyncio.get_running_loop()
    order = []

    async def waits(x):
        order.append("started")
        if wait == "future":
            fut = loop.create_future()
            loop.call_soon(fut.set_result, x * 2)
            value = await fut
        else:
            await asyncio.sleep(0)
            value = x * 2
        order.append("resumed")
        return value

    async def other():
        order.append("other")

    task = asyncio.create_task(b.call_async(waits, 21))
    other_task = asyncio.create_task(other())
    assert await task == 42
    await other_task
    assert order == ["started", "other", "resumed"]


async def test_cancelling_a_task_whose_first_step_waits_runs_the_python_cleanup():
    started, cleaned = asyncio.Event(), []

    async def waits(x):
        started.set()
        try:
            await asyncio.sleep(3600)
        finally:
            cleaned.append(x)

    task = asyncio.create_task(b.call_async(waits, "x"))
    await started.wait()
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert cleaned == ["x"] and task.cancelled()


VAR = contextvars.ContextVar("first_step_var", default="unset")


async def test_a_first_step_runs_in_the_awaiting_tasks_context():
    async def sets(x):
        VAR.set(x)
        return VAR.get()

    async def in_task():
        value = await b.call_async(sets, "mine")
        return value, VAR.get()

    assert await asyncio.create_task(in_task()) == ("mine", "mine")
    assert VAR.get() == "unset"


async def test_a_first_step_that_steps_its_own_awaiter_is_refused():
    holder = {}

    async def reenters(x):
        with pytest.raises(ValueError, match="already executing"):
            holder["c"].send(None)
        return "refused"

    holder["c"] = c = b.call_async(reenters, None)
    assert await c == "refused"
