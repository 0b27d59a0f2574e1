import pytest

from quarlo.runtime.context import RuntimeContext
from quarlo.runtime.stages.base import Stage, StageResult, StageStatus
from quarlo.runtime.strategy import ExecutionStrategy, SequentialStrategy


class Named(Stage):
    def __init__(self, name, status=StageStatus.CONTINUE, priority=100):
        self._name, self.status, self._priority = name, status, priority

    @property
    def name(self):
        return self._name

    @property
    def priority(self):
        return self._priority

    async def execute(self, context, next_stage):
        return StageResult(self.status)


def make_executor(calls, fail_on=None):
    async def executor(stage, context):
        calls.append((stage.name, context))
        if stage.name == fail_on:
            raise RuntimeError("executor failed")
        return StageResult(stage.status, data=stage.name)
    return executor


@pytest.fixture
def context():
    return RuntimeContext(request_id="r", trace_id="t")


@pytest.mark.parametrize("statuses, calls_made, returned", [
    (["short_circuit", "continue"], 1, "s0"),
    (["continue", "continue", "error", "continue", "continue"], 3, "s2"),
    (["continue", "retry"], 2, "s1"),
    (["retry", "continue"], 2, "s1"),
])
async def test_sequential_walk(context, statuses, calls_made, returned):
    stages = [Named(f"s{i}", StageStatus(s)) for i, s in enumerate(statuses)]
    calls = []
    result = await SequentialStrategy().execute(stages=stages, context=context, stage_executor=make_executor(calls))
    assert len(calls) == calls_made and result.data == returned
    assert all(c is context for _, c in calls)


async def test_list_order_wins_over_priority_and_errors_pass(context):
    stages = [Named("late", priority=80), Named("early", priority=10), Named("third")]
    calls = []
    await SequentialStrategy().execute(stages=stages, context=context, stage_executor=make_executor(calls))
    assert [n for n, _ in calls] == ["late", "early", "third"]
    calls.clear()
    with pytest.raises(RuntimeError, match="executor failed"):
        await SequentialStrategy().execute(stages=stages, context=context,
                                           stage_executor=make_executor(calls, fail_on="early"))
    assert [n for n, _ in calls] == ["late", "early"]
    assert await SequentialStrategy().execute(stages=[], context=context, stage_executor=make_executor([])) is None


def test_interface():
    assert isinstance(SequentialStrategy(), ExecutionStrategy)
    with pytest.raises(TypeError):
        ExecutionStrategy()
