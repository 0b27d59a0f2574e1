import inspect

import pytest

from quarlo.runtime.stages.base import NextStage, Stage, StageResult, StageStatus


class Minimal(Stage):
    @property
    def name(self):
        return "minimal"

    async def execute(self, context, next_stage):
        return StageResult(status=StageStatus.CONTINUE)


async def test_defaults_of_a_minimal_stage():
    s = Minimal()
    assert (s.priority, s.dependencies, s.can_run_in_parallel, s.required_permissions) == (100, [], False, [])
    first = s.dependencies
    first.append("x")
    assert s.dependencies == [] and s.required_permissions is not s.required_permissions
    assert await s.on_error(None, ValueError()) is None
    assert inspect.iscoroutinefunction(Stage.on_error) and inspect.iscoroutinefunction(Stage.execute)


def test_incomplete_stages_cannot_be_instantiated():
    class NoName(Stage):
        async def execute(self, context, next_stage):
            return None

    class NoExecute(Stage):
        name = "n"

    for cls in (NoName, NoExecute, Stage):
        with pytest.raises(TypeError):
            cls()


def test_result_and_status():
    r = StageResult(StageStatus.CONTINUE)
    assert (r.data, r.error, r.metadata) == (None, None, {})
    r.metadata["k"] = 1
    assert StageResult(StageStatus.CONTINUE).metadata == {}
    assert [m.value for m in StageStatus] == ["continue", "short_circuit", "error", "retry"]
    assert StageResult(status="retry").status is StageStatus.RETRY
    assert StageResult(StageStatus.ERROR, 1, ValueError("x"), {"a": 1}).data == 1
    with pytest.raises(TypeError):
        StageResult()
    assert NextStage is not None
