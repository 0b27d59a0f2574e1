"""Goal-planning records and enumerations, the planning errors and the package surface."""
import json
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


@pytest.mark.parametrize(("name", "elsewhere"), [
    ("Task", "quarlo.swarm.types.models"),
    ("TaskStatus", "quarlo.swarm.types.enums"),
    ("DependencyGraph", "quarlo.plugins.dependency"),
    ("SequentialStrategy", "quarlo.runtime.strategy"),
    ("ValidationError", "quarlo.errors.base"),
    ("ValidationResult", "quarlo.tools.contracts"),
    ("CostEstimate", "quarlo.runtime.model.cost.calculator"),
])
def test_namesakes_stay_apart(name, elsewhere):
    import importlib

    import quarlo.runtime.planning as pkg
    other = getattr(importlib.import_module(elsewhere), name)
    ours = getattr(pkg, name)
    assert ours is not other and ours.__module__.startswith("quarlo.runtime.planning")
    if name == "ValidationError":  # the planning one is a finding, the other an exception
        assert issubclass(other, BaseException) and not issubclass(ours, BaseException)


def test_planning_validation_error_is_a_record():
    err = c.ValidationError("MISSING_DEPENDENCY", "Task 'a' depends on missing task 'b'")
    assert not isinstance(err, BaseException) and (err.task_id, err.severity) == (None, "error")


MODULES = ["contracts", "errors", "goal", "interfaces", "observability", "plan", "registry", "runtime", "strategies",
           "task"]
OTHERS = ["query", "query.models", "query.planner", "query.rules", "query.llm", "retrieval", "retrieval.models",
          "retrieval.policy", "retrieval.planner", "retrieval.rules", "rag_runtime"]

# Records, for every module of the package loaded, the module whose body was running when its loading
# began and the order in which loadings began and ended (the package's loader keeps the record).
TRACE = """
import sys, json
import quarlo._bridge_testing as _bt
_bt.trace_loads(True)
"""


def traced_import(module):
    code = TRACE + (f"import {module}\n"
                    "_bt.trace_loads(False)\n"
                    "importer, events = {}, []\n"
                    "for kind, name, by in _bt.traced_loads():\n"
                    "    if kind == 'start':\n"
                    "        importer.setdefault(name, by)\n"
                    "    events.append((kind, name))\n"
                    "p = sys.modules['quarlo.runtime.planning']\n"
                    "print(json.dumps({'all': list(p.__all__), 'importer': importer, 'events': events,"
                    " 'modules': sorted(m for m in sys.modules if m.startswith('quarlo.runtime.planning'))}))\n")
    out = json.loads(subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout)
    out["events"] = [tuple(event) for event in out["events"]]
    return out


def test_the_package_body_imports_the_goal_modules_in_order_and_nothing_else():
    result = traced_import("quarlo.runtime.planning")
    importer, package = result["importer"], "quarlo.runtime.planning"
    started = [name for kind, name in result["events"] if kind == "start"]
    body = [m.rsplit(".", 1)[1] for m in started if importer[m] == package]
    # The body's own imports come in the fixed order; interfaces and task are loaded on the way by
    # goal and runtime, which import them first.
    assert body == [m for m in MODULES if m in body] and set(body) >= set(MODULES) - {"interfaces", "task"}
    assert result["modules"] == sorted([package] + [f"{package}.{m}" for m in MODULES])
    assert len(result["all"]) == 53


@pytest.mark.parametrize("module", MODULES + OTHERS)
def test_importing_any_module_runs_the_package_body_first(module):
    package = "quarlo.runtime.planning"
    result = traced_import(f"{package}.{module}")
    events, importer = result["events"], result["importer"]
    assert len(result["all"]) == 53 and all(f"{package}.{m}" in result["modules"] for m in MODULES)
    started = events.index(("start", f"{package}.{module}"))
    assert events.index(("start", package)) < started
    if module in OTHERS:  # the whole body ran before
        assert events.index(("end", package)) < started
    # Neither the body nor a goal module loads a query, retrieval or rag_runtime module.
    goal_side = {package} | {f"{package}.{m}" for m in MODULES}
    assert [m for m in importer if m.split(".")[3:4] and m.split(".")[3] in ("query", "retrieval", "rag_runtime")
            and importer[m] in goal_side] == []
