"""Fixtures of the RAG tests.

`manual_time_loop`: an event loop whose clock moves only when the test says, so that time-outs
(asyncio.wait_for) fire without any real wait.

`hung`: a factory of retrieval providers that start, tell so on an event, and never answer.
"""
import asyncio
import threading

import pytest
from rag_stand_ins import ScriptedProvider


class ManualTimeLoop(asyncio.SelectorEventLoop):
    """An event loop whose clock stands still until `advance` moves it: its timers, the time-outs of
    asyncio.wait_for among them, fire by this clock and never by real time."""

    def __init__(self):
        super().__init__()
        self._now = 0.0

    def time(self):
        return self._now

    def advance(self, seconds):
        self._now += seconds

    def run(self, main, watchdog=10.0):
        """Runs the coroutine `main` to its end. A scenario that waits on a clock nobody moves is
        cancelled after `watchdog` real seconds, so a fault fails the test instead of hanging it."""
        task = self.create_task(main)
        timer = threading.Timer(watchdog, self.call_soon_threadsafe, (task.cancel,))
        timer.start()
        try:
            return self.run_until_complete(task)
        finally:
            timer.cancel()


@pytest.fixture
def manual_time_loop():
    loop = ManualTimeLoop()
    try:
        yield loop
    finally:
        loop.run_until_complete(loop.shutdown_asyncgens())
        loop.close()


class HungProvider(ScriptedProvider):
    """Starts its call, sets `started`, then waits until it is cancelled (`cancelled` tells)."""

    def __init__(self, pid):
        super().__init__(pid)
        self.started = asyncio.Event()

    async def retrieve(self, plan):
        self.plans.append(plan)
        self.started.set()
        try:
            await asyncio.Event().wait()
        except asyncio.CancelledError:
            self.cancelled = True
            raise


@pytest.fixture
def hung():
    return HungProvider
