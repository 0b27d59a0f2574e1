"""PlanningRuntime: the planning pipeline end to end, replanning, listing and failures."""
import asyncio

import pytest

from quarlo.runtime.planning import PlanningRuntime, PlanningRuntimeInterface, PlanValidator
from quarlo.runtime.planning import contracts as c


def request(description="x" * 100, gid="goal-1", **kw):
    return c.PlanningRequest(c.Goal(gid, description, c.GoalType.USER), **kw)


async def test_plan_registers_a_valid_plan(clock):
    rt = PlanningRuntime()
    assert isinstance(rt, PlanningRuntimeInterface)
    assert rt.list_plans() == [] and await rt.health_check() is True
    req = request(max_plans=5)
    result = await rt.plan(req)
    assert result.status is c.PlanningStatus.COMPLETED and result.goal is req.goal
    assert len(result.plans) == 1 and result.selected_plan is result.plans[0] is rt.get_plan(result.plans[0].id)
    plan = result.selected_plan
    assert plan.goal_id == "goal-1" and [t.id for t in plan.tasks] == [f"task_{n}" for n in range(5)]
    m = result.metrics
    assert (m.plans_generated, m.plans_validated, m.plans_rejected, m.analysis_time_ms) == (1, 1, 0, 0.0)
    assert m.total_time_ms == 0.0 and result.metadata == {}  # the test clock stands still
    second = await rt.plan(request(gid="goal-2"))
    assert rt.list_plans() == [plan, second.selected_plan]
    assert rt.list_plans("goal-2") == [second.selected_plan]
    assert rt.get_plan("missing") is None


async def test_rejected_plan_fails_and_says_why():
    rt = PlanningRuntime()

    class Rejecting:
        def validate(self, plan):
            return c.ValidationResult(False, [c.ValidationError("BAD", "no")])

    rt._plan_validator = Rejecting()
    result = await rt.plan(request())
    assert result.status is c.PlanningStatus.FAILED and result.plans == [] and result.selected_plan is None
    assert (result.metrics.plans_generated, result.metrics.plans_validated, result.metrics.plans_rejected) == (1, 0, 0)
    assert [e.code for e in result.metadata["validation_errors"]] == ["BAD"]
    assert rt.list_plans() == []


async def test_component_errors_propagate_unchanged():
    rt = PlanningRuntime()

    class Broken:
        def decompose(self, goal_model):
            raise KeyError("boom")

    rt._task_decomposer = Broken()
    with pytest.raises(KeyError, match="boom"):
        await rt.plan(request())
    assert rt.list_plans() == []


async def test_replan():
    rt = PlanningRuntime()
    result = await rt.replan("whatever", c.ReplanEvent(c.ReplanEventType.TASK_FAILURE, "whatever"))
    g = result.goal
    assert (g.id, g.description, g.type, g.status) == ("replan", "Replanning", c.GoalType.SYSTEM, c.GoalStatus.CREATED)
    assert result.selected_plan.goal_id == "replan" and rt.list_plans() == [result.selected_plan]


def finish_without_suspending(awaitable):
    """Runs an awaitable's first step: it must finish there, giving its result."""
    with pytest.raises(StopIteration) as stop:
        awaitable.send(None)
    return stop.value.value


async def test_plan_and_replan_never_suspend():
    rt = PlanningRuntime()
    ran = []
    asyncio.get_running_loop().call_soon(ran.append, "other")
    first = await rt.plan(request())
    again = await rt.replan(first.selected_plan.id, c.ReplanEvent(c.ReplanEventType.GOAL_CHANGE, "x"))
    assert ran == [] and first.status is again.status is c.PlanningStatus.COMPLETED
    assert finish_without_suspending(rt.plan(request())).status is c.PlanningStatus.COMPLETED
    assert finish_without_suspending(rt.health_check()) is True
    await asyncio.sleep(0)
    assert ran == ["other"]


async def test_a_large_plan_runs_in_one_step_with_the_collector_on_for_user_code():
    """A plan of 10,000 tasks runs through the whole pipeline in the caller's step; the collector
    stays enabled while the application's own components run (bench/goal_planning.py measures how
    long the step holds the loop)."""
    import gc

    rt = PlanningRuntime()
    seen = []

    class Many:
        def analyze(self, goal):
            seen.append(gc.isenabled())
            return c.GoalModel(goal, 1.0, c.FeasibilityReport(True, 1.0, "hard"), estimated_tasks=10_000)

    class Checking(PlanValidator):
        def validate(self, plan):
            seen.append(gc.isenabled())
            return super().validate(plan)

    rt._goal_analyzer, rt._plan_validator = Many(), Checking()
    assert gc.isenabled()
    result = finish_without_suspending(rt.plan(request()))
    assert len(result.selected_plan.tasks) == 10_000 and result.status is c.PlanningStatus.COMPLETED
    assert seen == [True, True] and gc.isenabled()
