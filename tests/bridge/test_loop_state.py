"""What the bridge keeps for an event loop (the deadline list and its timer, the loop's wake channel
for worker jobs, the slice clock, the test clock's sleepers) goes with the loop: a program that makes
a loop per call (a sync wrapper, a CLI, a job runner, a test suite) keeps none of them alive, however
the loop ends: asyncio.run, closed with a timer still armed, or dropped without being closed.
"""
import asyncio
import gc
import warnings

import pytest

import quarlo._bridge_testing as b
from quarlo.core.types import Request
from quarlo.runtime import PipelineExecutor, Stage, StageResult, StageStatus

RUNS = 50


class Echo(Stage):
    @property
    def name(self):
        return "echo"

    @property
    def priority(self):
        return 1

    @property
    def required_permissions(self):
        return []

    async def execute(self, context, next_stage):
        return StageResult(StageStatus.CONTINUE, data="echoed")

    async def on_error(self, context, error):
        return None


async def pipeline_call():
    # The default policy's pipeline time-out arms the loop's deadline timer for two minutes.
    response = await PipelineExecutor(stages=[Echo()]).execute(Request("r", {"q": 1}, {}))
    assert response.data == "echoed", response.metadata


async def limit_that_fires():
    assert await b.under_deadline(asyncio.get_running_loop().create_future(), 0) == "timed out"


async def limit_left_pending():
    # A task still under its limit when the call returns: asyncio.run cancels it, a bare close
    # leaves it waiting.
    asyncio.ensure_future(b.under_deadline(asyncio.get_running_loop().create_future(), 100.0))
    await asyncio.sleep(0)


async def worker_job():
    assert await b.add_later(1, 2, 0) == 3


async def sliced_walk():
    # Each unit moves the test clock past a slice: every pass is spent and handed back.
    await b.sliced_walk(4, lambda i: b.advance_test_clock(0.01))


async def sleep_left_pending():
    asyncio.ensure_future(b.sleep(100))
    await asyncio.sleep(0)


CALLS = {
    "pipeline": pipeline_call,
    "limit-fired": limit_that_fires,
    "limit-pending": limit_left_pending,
    "worker-job": worker_job,
    "sliced-walk": sliced_walk,
    "test-clock-sleep": sleep_left_pending,
}
ON_THE_TEST_CLOCK = {"sliced-walk", "test-clock-sleep", "limit-fired"}
# Calls that leave a task of the package's waiting: asyncio.run cancels it, and it ends.
LEFT_WAITING = {"limit-pending", "test-clock-sleep"}


def by_run(call):
    asyncio.run(call())


def by_close(call):
    loop = asyncio.new_event_loop()
    try:
        loop.run_until_complete(call())
    finally:
        loop.close()


def by_drop(call):
    # Never closed: the collector finds the loop with its timers still queued.
    loop = asyncio.new_event_loop()
    loop.run_until_complete(call())
    del loop


ENDS = {"asyncio.run": by_run, "closed": by_close, "dropped": by_drop}


def live_loops():
    gc.collect()
    return {id(o): o for o in gc.get_objects() if isinstance(o, asyncio.AbstractEventLoop)}


@pytest.fixture
def quiet():
    """Pending tasks destroyed with their loop and unclosed loops say so; that is not what is tested."""
    import logging

    logger = logging.getLogger("asyncio")
    level = logger.level
    logger.setLevel(logging.CRITICAL)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ResourceWarning)
        try:
            yield
        finally:
            logger.setLevel(level)


CASES = [(name, end) for name in CALLS for end in ENDS if end == "asyncio.run" or name not in LEFT_WAITING]


@pytest.mark.parametrize("name, end", CASES, ids=[f"{name}-{end}" for name, end in CASES])
def test_a_loop_per_call_leaves_no_loop_alive(request, quiet, name, end):
    if name in ON_THE_TEST_CLOCK:
        request.getfixturevalue("clock")
    before = live_loops()
    for _ in range(RUNS):
        ENDS[end](CALLS[name])
    kept = set(live_loops()) - set(before)
    assert len(kept) == 0, f"{len(kept)} of {RUNS} loops kept alive"


def test_limits_of_later_loops_fire_on_their_own_loop(quiet, clock):
    # The loops before were freed with their timers armed (a later loop may take a freed one's
    # address): each later loop's limits are listed, armed and fired on that loop alone.
    for end in ENDS.values():
        for _ in range(3):
            end(pipeline_call)

    async def timed():
        loop = asyncio.get_running_loop()
        late = asyncio.ensure_future(b.under_deadline(loop.create_future(), 1.0))
        answered = loop.create_future()
        kept = asyncio.ensure_future(b.under_deadline(answered, 5.0))
        await asyncio.sleep(0)
        clock.advance(1.0)
        answered.set_result("answered")
        return await asyncio.wait_for(asyncio.gather(late, kept), 5)

    assert [asyncio.run(timed()) for _ in range(3)] == [["timed out", "answered"]] * 3
