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
