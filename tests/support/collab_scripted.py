"""Stand-in participant executors for the collaboration tests: scripted answers, failures and gates
that hold an answer until the test opens them (no sleeping against time)."""
import asyncio
import copy


class Script:
    """An async participant executor. `answers` maps a participant to a dict, an exception instance
    (raised), a callable of the task input, or a list of those used one per call. `gates` maps a
    participant to an asyncio.Event its calls wait for before answering. Every call is recorded
    with a deep copy of its task input; `cancelled` lists participants whose call was cancelled."""

    def __init__(self, answers=None, gates=None):
        self.answers = dict(answers or {})
        self.gates = dict(gates or {})
        self.calls = []
        self.inputs = []
        self.raw_inputs = []
        self.finished = []
        self.cancelled = []

    def _answer(self, participant, task_input):
        a = self.answers.get(participant)
        if isinstance(a, list):
            a = a.pop(0)
        if a is None:
            return {"output": f"{participant}!", "status": "completed"}
        if isinstance(a, BaseException):
            raise a
        if callable(a):
            return a(task_input)
        return a

    async def __call__(self, participant, task_input):
        self.calls.append(participant)
        self.raw_inputs.append(task_input)
        self.inputs.append(copy.deepcopy(task_input))
        try:
            gate = self.gates.get(participant)
            if gate is not None:
                await gate.wait()
            out = self._answer(participant, task_input)
        except asyncio.CancelledError:
            self.cancelled.append(participant)
            raise
        self.finished.append(participant)
        return out


def leftover_tasks():
    return {t for t in asyncio.all_tasks() if t is not asyncio.current_task() and not t.done()}


async def settle(passes=10):
    for _ in range(passes):
        await asyncio.sleep(0)
