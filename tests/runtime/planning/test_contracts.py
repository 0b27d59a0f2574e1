"""Goal-planning records and enumerations, the planning errors and the package surface."""
import subprocess
import sys

import pytest

from quarlo.errors.base import QuarloError
from quarlo.runtime.planning import contracts as c
from quarlo.runtime.planning import errors as e


def test_goal_defaults_and_equality():
    g = c.Goal("g1", "do it", c.GoalType.USER)
    assert (g.priority, g.status, g.constraints, g.metadata, g.parent_id) == (100, c.GoalStatus.CREATED, None, None, None)
    assert g.status == "created"
    other = c.Goal(id="g1", description="do it", type=c.GoalType.USER)
    assert g == other
    other.priority = 5
    assert g != other
    assert c.GoalConstraints() == c.GoalConstraints(None, None, None, None, None)
    with pytest.raises(TypeError):
        c.Goal("g1", "x")


def test_fresh_containers_and_shared_references():
    a, b = c.FeasibilityReport(True, 0.1, "easy"), c.FeasibilityReport(True, 0.1, "easy")
    a.risks.append("r")
    assert b.risks == []
    t1, t2 = c.Task("a", "A", c.TaskType.ATOMIC), c.Task("b", "B", c.TaskType.ATOMIC)
    t1.dependencies.append("x")
    assert t2.dependencies == []
    g1, g2 = c.DependencyGraph(), c.DependencyGraph()
    assert g1.nodes is not g2.nodes and g1.edges == {} and g1.critical_path == []
    goal = c.Goal("g", "d", c.GoalType.USER)
    model = c.GoalModel(goal, 0.5, a)
    goal.description = "changed"
    assert model.goal.description == "changed"
    assert (model.estimated_tasks, model.estimated_depth, model.sub_goals, model.analysis_metadata) == (0, 0, [], {})


def test_record_defaults():
    t = c.Task("a", "A", c.TaskType.ATOMIC)
    assert (t.description, t.estimated_tokens, t.estimated_cost, t.estimated_time_ms, t.priority) == ("", 0, 0.0, 0, 100)
    assert (t.metadata, t.sub_tasks, t.condition, t.max_iterations, t.timeout_ms, t.required_permissions) == (
        None, None, None, None, None, [])
    p = c.ExecutionPlan("p", "g", [], {}, "sequential")
    assert (p.version, p.parent_plan_id, p.metadata) == (1, None, {})
    r = c.PlanningRequest(c.Goal("g", "d", c.GoalType.USER))
    assert (r.strategy, r.constraints, r.context, r.max_plans, r.timeout, r.metadata) == (None, None, None, 1, 30.0, None)
    m = c.PlanningMetrics()
    assert m.total_time_ms == 0.0 and m.plans_rejected == 0
    v = c.ValidationError("X", "msg")
    assert (v.severity, v.task_id, v.dependency) == ("error", None, None)
    assert not isinstance(v, BaseException)
    assert c.ValidationResult(False).errors == []
    assert c.TaskCostEstimate("t").confidence == 1.0
    assert c.CostEstimate() == c.CostEstimate(0, 0.0, 0, [])
    ev = c.ReplanEvent(c.ReplanEventType.GOAL_CHANGE, "p")
    assert (ev.reason, ev.task_id, ev.context) == ("", None, None)
    assert c.TaskDependency("a", "b").type is c.DependencyType.FINISH_TO_START
    with pytest.raises(TypeError):
        c.PlanningResult([], goal=None, status=c.PlanningStatus.FAILED, metrics=m)


def test_enumerations():
    assert [s.value for s in c.TaskStatus] == ["pending", "ready", "blocked", "running", "completed", "failed",
                                               "skipped", "cancelled"]
    assert [s.value for s in c.GoalStatus] == ["created", "analyzing", "decomposing", "planning", "planned",
                                               "replanning", "completed", "failed"]
    assert str(c.PlanningStrategyType.AI_ASSISTED) == "ai_assisted"
    assert f"{c.DependencyType.FINISH_TO_START}" == "finish_to_start"
    assert [t.value for t in c.TaskType] == ["atomic", "composite", "conditional", "parallel", "loop", "human",
                                             "external"]
    assert c.GoalStatus.COMPLETED is not c.PlanningStatus.COMPLETED


@pytest.mark.parametrize("make,message,code,details", [
    (lambda: e.PlanningNotFoundError("p1"), "Plan 'p1' not found", "PLANNING_NOT_FOUND", {"plan_id": "p1"}),
    (lambda: e.PlanningNotFoundError("it's"), "Plan 'it's' not found", "PLANNING_NOT_FOUND", {"plan_id": "it's"}),
    (lambda: e.PlanningValidationError(""), "Planning validation failed: ", "PLANNING_VALIDATION_ERROR",
     {"reason": ""}),
    (lambda: e.PlanningTimeoutError(1500.0), "Planning timed out after 1500.0ms", "PLANNING_TIMEOUT",
     {"timeout_ms": 1500.0}),
    (lambda: e.PlanningTimeoutError(timeout_ms=1e-05), "Planning timed out after 1e-05ms", "PLANNING_TIMEOUT",
     {"timeout_ms": 1e-05}),
    (lambda: e.PlanningStrategyError("dag", "boom"), "Strategy 'dag' failed: boom", "PLANNING_STRATEGY_ERROR",
     {"strategy": "dag", "reason": "boom"}),
    (lambda: e.PlanningReplanError(plan_id="p", reason="r"), "Replan failed for 'p': r", "PLANNING_REPLAN_ERROR",
     {"plan_id": "p", "reason": "r"}),
])
def test_errors(make, message, code, details):
    err = make()
    assert (str(err), err.message, err.code) == (message, message, code)
    assert err.details == details and list(err.details) == list(details)
    assert isinstance(err, e.PlanningError) and isinstance(err, QuarloError)


def test_planning_error_root():
    err = e.PlanningError("m")
    assert (err.code, err.details) == ("UNKNOWN_ERROR", {})


EXPORTS = ("CostEstimate DependencyGraph DependencyType ExecutionPlan FeasibilityReport Goal GoalConstraints GoalModel "
           "GoalStatus GoalType OptimizationImprovement OptimizationObjective OptimizedPlan PlanningConstraints "
           "PlanningMetrics PlanningRequest PlanningResult PlanningStatus PlanningStrategyType ReplanEvent "
           "ReplanEventType Task TaskCostEstimate TaskDependency TaskStatus TaskType ValidationError ValidationWarning "
           "ValidationResult PlanningNotFoundError PlanningReplanError PlanningStrategyError PlanningTimeoutError "
           "PlanningValidationError CostEstimatorInterface GoalAnalyzerInterface PlanGeneratorInterface "
           "PlanOptimizerInterface PlanRegistryInterface PlanValidatorInterface PlanningRuntimeInterface "
           "PlanningStrategyInterface TaskDecomposerInterface GoalAnalyzer TaskDecomposer PlanGenerator PlanOptimizer "
           "PlanValidator DAGStrategy SequentialStrategy InMemoryPlanRegistry PlanningRuntime "
           "PlanningObservability").split()


def test_package_exports_the_very_objects():
    import quarlo.runtime.planning as pkg
    from quarlo.runtime.planning import goal, strategies
    assert list(pkg.__all__) == EXPORTS and len(EXPORTS) == 53
    assert "PlanningError" not in pkg.__all__ and hasattr(e, "PlanningError")
    assert pkg.GoalAnalyzer is goal.GoalAnalyzer and pkg.ValidationError is c.ValidationError
    assert pkg.SequentialStrategy is strategies.SequentialStrategy
    from quarlo.runtime.strategy import SequentialStrategy as other
    assert other is not pkg.SequentialStrategy


MODULES = ["contracts", "errors", "goal", "interfaces", "observability", "plan", "registry", "runtime", "strategies",
           "task"]


@pytest.mark.parametrize("module", MODULES)
def test_importing_any_module_runs_the_package_body(module):
    code = (f"import sys; import quarlo.runtime.planning.{module}; "
            "p = sys.modules['quarlo.runtime.planning']; "
            f"print(len(p.__all__), all('quarlo.runtime.planning.' + n in sys.modules for n in {MODULES!r}))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout.split()
    assert out == ["53", "True"]
