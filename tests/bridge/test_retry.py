"""The retry driver of the bridge: attempts, classification, wait schedules as data, waits and cancellation."""
import asyncio
import math

import pytest

import quarlo._bridge_testing as b

INF = math.inf


def scripted(*outcomes):
    made = []

    def attempt(n):
        made.append(n)
        return outcomes[n]

    return attempt, made


class Recorder:
    def __init__(self):
        self.waits = []

    def __call__(self, seconds):
        self.waits.append(seconds)
        return None  # nothing to await


@pytest.mark.parametrize("waits, base, cap, expected", [
    ([], 1.0, INF, [1.0, 2.0, 4.0, 8.0, 16.0]),        # doubling from 1
    ([], 0.5, INF, [0.5, 1.0, 2.0, 4.0, 8.0]),         # doubling from a base
    ([], 1.0, 8.0, [1.0, 2.0, 4.0, 8.0, 8.0]),         # capped
    ([0.25, 3.0], 1.0, INF, [0.25, 3.0, 3.0, 3.0, 3.0]),  # a listed schedule, its last wait repeating
])
async def test_schedules_are_data(waits, base, cap, expected):
    attempt, made = scripted(*["retry"] * 6)
    sleep = Recorder()
    last, announced = await b.retry_run(6, waits, base, cap, attempt, sleep)
    assert last == "retry" and made == [0, 1, 2, 3, 4, 5]
    assert sleep.waits == expected and announced == list(enumerate(expected))


async def _no_suspension(seconds):
    return None


@pytest.mark.parametrize("waits, sleep", [
    ([0.0], None),                  # the loop's own sleep, for a wait of 0
    ([-1.0], None),                 # a negative wait
    ([0.0], Recorder()),            # a caller's sleep with nothing to await
    ([0.0], _no_suspension),        # a caller's sleep that never suspends
], ids=["zero", "negative", "nothing-to-await", "never-suspends"])
async def test_every_wait_gives_the_loop_a_pass(clock, waits, sleep):
    # An attempt that fails at once, with no wait, still lets the loop run between attempts (and the
    # manual clock standing still changes nothing: the pass is asyncio.sleep(0), not a slice of time).
    attempt, made = scripted(*["retry"] * 50)
    seen = []

    async def ticker():
        while True:
            seen.append(len(made))
            await asyncio.sleep(0)

    task = asyncio.create_task(ticker())
    last, _ = await b.retry_run(50, waits, 1.0, INF, attempt, sleep)
    task.cancel()
    assert last == "retry" and len(made) == 50
    # One pass after each failed attempt, none before the first.
    assert seen[:49] == list(range(1, 50))


@pytest.mark.parametrize("outcomes, attempts, made, last", [
    (["retry", "retry", "ok"], 3, 3, "ok"),
    (["retry", "final", "ok"], 5, 2, "final"),   # a final failure ends the run at once
    (["retry", "retry", "retry"], 3, 3, "retry"),  # attempts used up: the last outcome
    (["ok"], 1, 1, "ok"),
    (["ok"], 0, 0, None),                         # no attempt allowed: nothing
    (["ok"], -2, 0, None),
])
async def test_attempts_and_classification(outcomes, attempts, made, last):
    attempt, calls = scripted(*outcomes)
    sleep = Recorder()
    got, announced = await b.retry_run(attempts, [], 1.0, INF, attempt, sleep)
    assert got == last and len(calls) == made
    assert len(sleep.waits) == len(announced) == max(made - 1, 0)


async def test_attempts_may_be_coroutines_and_waits_asyncio_sleeps():
    async def attempt(n):
        await asyncio.sleep(0)
        return "retry" if n == 0 else "ok"

    ticks = []
    ticker = asyncio.get_running_loop().call_later(0.005, ticks.append, 1)
    got, announced = await b.retry_run(3, [0.02], 1.0, INF, attempt)
    ticker.cancel()
    assert got == "ok" and announced == [(0, 0.02)] and ticks == [1]  # the loop ran during the wait


async def test_cancelled_during_a_wait_makes_no_further_attempt():
    attempt, made = scripted("retry", "ok")
    task = asyncio.create_task(b.retry_run(2, [30.0], 1.0, INF, attempt))
    while not made:
        await asyncio.sleep(0)
    await asyncio.sleep(0.01)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert made == [0]


async def test_an_error_of_an_attempt_ends_the_run_unchanged():
    error = KeyError("boom")

    def attempt(n):
        if n == 1:
            raise error
        return "retry"

    with pytest.raises(KeyError) as info:
        await b.retry_run(5, [0.0], 1.0, INF, attempt, Recorder())
    assert info.value is error


async def test_a_sleep_hook_may_return_an_awaitable():
    waited = []

    async def sleep(seconds):
        waited.append(seconds)

    attempt, _ = scripted("retry", "retry", "ok")
    got, _ = await b.retry_run(3, [], 0.5, INF, attempt, sleep)
    assert got == "ok" and waited == [0.5, 1.0]


@pytest.mark.parametrize("outcomes, attempts, last, slept", [
    (["retry", "retry", "ok"], 4, "ok", [1.0, 2.0]),
    (["retry", "final"], 4, "final", [1.0]),
    (["retry", "retry"], 2, "retry", [1.0]),
    (["ok"], 0, None, []),
])
def test_blocking_form(outcomes, attempts, last, slept):
    attempt, _ = scripted(*outcomes)
    assert b.retry_run_blocking(attempts, [], 1.0, INF, attempt) == (last, slept)
