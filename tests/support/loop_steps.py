"""Counting the steps the event loop gives one task, for tests that a long piece of work is done a
slice at a time with the loop served between the slices (rather than in one step)."""
import asyncio


class TaskSteps:
    """While installed (through pytest's monkeypatch), counts the callbacks of the loop that step
    `task`: its first step and every wake-up after."""

    def __init__(self, monkeypatch):
        self.task = None
        self.count = 0
        run = asyncio.events.Handle._run
        steps = self

        def counted(handle):
            owner = getattr(handle._callback, "__self__", None)
            if owner is not None and owner is steps.task:
                steps.count += 1
            run(handle)

        monkeypatch.setattr(asyncio.events.Handle, "_run", counted)

    async def run(self, awaitable):
        """Awaits `awaitable` as a task of its own; its result, and the steps it took."""
        self.task, self.count = asyncio.ensure_future(awaitable), 0
        result = await self.task
        return result, self.count


class LoopPasses:
    """Counts the passes the event loop gives another task while the block runs: a task beside the
    test's own that yields at each pass, so `count` is how many times the loop went round while the
    block's work was under way (0 when the work never let it).

        async with LoopPasses() as passes:
            await store.search(query, limit=n)
        assert passes.count >= 1
    """

    def __init__(self):
        self.count = 0
        self._task = None

    async def _tick(self):
        while True:
            self.count += 1
            await asyncio.sleep(0)

    async def __aenter__(self):
        self._task = asyncio.ensure_future(self._tick())
        await asyncio.sleep(0)  # the counter has started before the block's work does
        self.count = 0
        return self

    async def __aexit__(self, *exc):
        self._task.cancel()
        return False
