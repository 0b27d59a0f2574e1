"""Goal analyzer, decomposer, plan generator, validator, optimizer, strategies, registry and statistics."""
import inspect
import re

import pytest

from quarlo.runtime.planning import contracts as c
from quarlo.runtime.planning import interfaces as i
from quarlo.runtime.planning.goal import GoalAnalyzer
from quarlo.runtime.planning.observability import PlanningObservability, PlanningRecord
from quarlo.runtime.planning.plan import PlanGenerator, PlanOptimizer, PlanValidator
from quarlo.runtime.planning.registry import InMemoryPlanRegistry
from quarlo.runtime.planning.strategies import DAGStrategy, SequentialStrategy
from quarlo.runtime.planning.task import TaskDecomposer

PLAN_ID = re.compile(r"plan_[0-9a-f]{8}")


def goal(description="", gid="g"):
    return c.Goal(gid, description, c.GoalType.USER)


@pytest.mark.parametrize("length,score,difficulty,tasks,depth", [
    (0, 0.0, "easy", 1, 1), (29, 0.29, "easy", 1, 1), (30, 0.3, "medium", 1, 1), (39, 0.39, "medium", 1, 1),
    (40, 0.4, "medium", 2, 1), (66, 0.66, "medium", 3, 1), (67, 0.67, "medium", 3, 2), (69, 0.69, "medium", 3, 2),
    (70, 0.7, "hard", 3, 2), (80, 0.8, "hard", 4, 2), (100, 1.0, "hard", 5, 3), (5000, 1.0, "hard", 5, 3)])
def test_goal_analyzer_bands(length, score, difficulty, tasks, depth):
    g = goal("x" * length)
    model = GoalAnalyzer().analyze(g)
    assert model.goal is g and model.complexity_score == score == model.feasibility.complexity_score
    assert (model.feasibility.estimated_difficulty, model.estimated_tasks, model.estimated_depth) == (
        difficulty, tasks, depth)
    assert model.feasibility.is_feasible is True and model.sub_goals == [] and model.analysis_metadata == {}


def test_goal_analyzer_counts_code_points_and_shares_report():
    analyzer = GoalAnalyzer()
    model = analyzer.analyze(goal("é" * 50))
    assert (model.complexity_score, model.estimated_tasks) == (0.5, 2)
    assert analyzer.analyze(goal("\ud800" * 3)).complexity_score == 0.03
    for constraints in (None, c.PlanningConstraints(), c.PlanningConstraints(max_tasks=0)):
        assert analyzer.assess_feasibility(model, constraints) is model.feasibility
    assert analyzer.analyze(goal("a")).feasibility.risks is not analyzer.analyze(goal("a")).feasibility.risks
    assert isinstance(analyzer, i.GoalAnalyzerInterface)
    with pytest.raises(TypeError, match="goal.description must be a str, not NoneType"):
        analyzer.analyze(goal(None))


@pytest.mark.parametrize("estimated,count", [(0, 1), (-3, 1), (5, 5), (-(2 ** 70), 1)])
def test_decompose(estimated, count):
    model = c.GoalModel(goal(), 0.0, c.FeasibilityReport(True, 0.0, "easy"), estimated_tasks=estimated)
    tasks = TaskDecomposer().decompose(model)
    assert [(t.id, t.name, t.description, t.type) for t in tasks] == [
        (f"task_{n}", f"Task {n}", f"Step {n} of goal", c.TaskType.ATOMIC) for n in range(count)]
    assert all(t.dependencies == [] for t in tasks) and tasks == TaskDecomposer().decompose(model)


@pytest.mark.parametrize("estimated", ["5", 5.0, None])
def test_a_goal_model_keeps_an_estimate_that_is_no_int_and_decompose_refuses_it(estimated):
    model = c.GoalModel(goal(), 0.0, c.FeasibilityReport(True, 0.0, "easy"), estimated_tasks=estimated)
    assert model.estimated_tasks is estimated  # a plan record holds what it is given
    with pytest.raises(ValueError, match=r"^TaskDecomposer\.decompose: goal_model\.estimated_tasks must be an int "):
        TaskDecomposer().decompose(model)


@pytest.mark.parametrize("estimated", [100_001, 2 ** 31, 2 ** 70])
def test_decompose_refuses_counts_it_cannot_build(estimated):
    model = c.GoalModel(goal(), 0.0, c.FeasibilityReport(True, 0.0, "easy"), estimated_tasks=estimated)
    with pytest.raises(ValueError) as info:
        TaskDecomposer().decompose(model)
    assert str(info.value) == ("TaskDecomposer.decompose: goal_model.estimated_tasks must be an int of at most 100000,"
                               f" got {estimated!r}")


def test_dependency_graph_chains_list_order():
    d = TaskDecomposer()
    tasks = [c.Task(x, x, c.TaskType.ATOMIC, dependencies=["c"] if x == "a" else []) for x in "abc"]
    g = d.build_dependency_graph(tasks)
    assert g.edges == {"b": ["a"], "c": ["b"]} and list(g.nodes) == ["a", "b", "c"]
    assert g.topological_order == g.critical_path == ["a", "b", "c"]
    assert g.parallel_groups == [["a"], ["b"], ["c"]] and tasks[0].dependencies == ["c"]
    assert d.build_dependency_graph([]) == c.DependencyGraph()
    dup = [c.Task("a", "1", c.TaskType.ATOMIC), c.Task("a", "2", c.TaskType.ATOMIC)]
    g = d.build_dependency_graph(dup)
    assert g.nodes["a"] is dup[1] and g.edges == {"a": ["a"]} and g.topological_order == ["a", "a"]


def test_generator_and_strategies():
    tasks = [c.Task("a", "a", c.TaskType.ATOMIC)]
    deps = {"a": ["zz"]}
    tight = c.PlanningConstraints(max_tasks=0, excluded_tasks=["a"])
    for maker, label in ((PlanGenerator().generate, "sequential"), (SequentialStrategy().generate, "sequential"),
                         (DAGStrategy().generate, "dag")):
        p1, p2 = maker(tasks, deps, tight), maker(tasks=tasks, dependencies=deps)
        assert PLAN_ID.fullmatch(p1.id) and p1.id != p2.id
        assert (p1.goal_id, p1.tasks, p1.dependencies, p1.strategy, p1.version, p1.parent_plan_id, p1.metadata) == (
            "", tasks, deps, label, 1, None, {})
    assert (SequentialStrategy().name, DAGStrategy().name) == ("sequential", "dag")
    assert DAGStrategy().is_applicable(None) is True and SequentialStrategy().is_applicable(None, tight) is True
    assert isinstance(DAGStrategy(), i.PlanningStrategyInterface)
    assert isinstance(PlanGenerator(), i.PlanGeneratorInterface)


def _plan(ids, deps):
    return c.ExecutionPlan("p", "g", [c.Task(x, x, c.TaskType.ATOMIC) for x in ids], deps, "sequential")


@pytest.mark.parametrize("ids,deps,expected", [
    ("ab", {"a": ["b"], "b": []}, []),
    ("ab", {"a": ["b"], "b": ["a"]}, []),
    ("a", {"a": ["a"]}, [("CIRCULAR_DEPENDENCY", "Task 'a' depends on itself")]),
    ("a", {"a": ["a", "a"]}, [("CIRCULAR_DEPENDENCY", "Task 'a' depends on itself")]),
    ("a", {"x": ["x"]}, [("CIRCULAR_DEPENDENCY", "Task 'x' depends on itself"),
                         ("MISSING_DEPENDENCY", "Task 'x' depends on missing task 'x'")]),
    ("a", {"a": ["c", "c", "d"]}, [("MISSING_DEPENDENCY", "Task 'a' depends on missing task 'c'")] * 2
     + [("MISSING_DEPENDENCY", "Task 'a' depends on missing task 'd'")]),
    ("ab", {"b": ["b", "x"], "a": ["a"]}, [("CIRCULAR_DEPENDENCY", "Task 'b' depends on itself"),
                                           ("CIRCULAR_DEPENDENCY", "Task 'a' depends on itself"),
                                           ("MISSING_DEPENDENCY", "Task 'b' depends on missing task 'x'")]),
    ("a", {"a": [], "z": []}, []),
])
def test_validator(ids, deps, expected):
    result = PlanValidator().validate(_plan(ids, deps))
    assert result.is_valid is (not expected) and result.metadata == {}
    assert [(x.code, x.message) for x in result.errors] == expected
    assert all((x.task_id, x.dependency, x.severity) == (None, None, "error") for x in result.errors)


@pytest.mark.parametrize("ids,deps,warnings", [
    ("ab", {"a": ["b"], "b": []}, []),
    ("ab", {"a": ["b"], "b": ["a"]}, [("a", "Tasks 'a', 'b' depend on each other in a cycle and can never start")]),
    # two rings, reported in task order; a task leading into a ring is not part of it; self-loops are errors only
    ("abcdefg", {"e": ["c"], "c": ["d"], "d": ["e"], "g": ["a"], "b": ["a"], "a": ["b"], "f": ["f"]},
     [("a", "Tasks 'a', 'b' depend on each other in a cycle and can never start"),
      ("c", "Tasks 'c', 'd', 'e' depend on each other in a cycle and can never start")]),
    ("a\udcff", {"a": ["\udcff"], "\udcff": ["a"]},
     [("a", "Tasks 'a', '\udcff' depend on each other in a cycle and can never start")]),
])
def test_validator_warns_of_cycles_and_keeps_the_plan_valid(ids, deps, warnings):
    result = PlanValidator().validate(_plan(list(ids), deps))
    assert [(w.code, w.task_id, w.message) for w in result.warnings] == [("DEPENDENCY_CYCLE", *w) for w in warnings]
    assert result.is_valid is ("f" not in deps)


def test_validator_matches_ids_as_a_dict_does():
    # equal values are one id (1, 1.0 and True; equal strings that are distinct objects); a NaN is
    # only itself
    nan, other_nan = float("nan"), float("nan")
    ab = "".join(["a", "b"])
    tasks = [c.Task(x, "t", c.TaskType.ATOMIC) for x in (1, nan, "ab")]
    deps = {1.0: [True, "y"], nan: [nan, other_nan], ab: ["".join(["a", "b"])]}
    result = PlanValidator().validate(c.ExecutionPlan("p", "g", tasks, deps, "sequential"))
    assert [x.message for x in result.errors] == [
        "Task '1.0' depends on itself", "Task 'nan' depends on itself", "Task 'ab' depends on itself",
        "Task '1.0' depends on missing task 'y'", "Task 'nan' depends on missing task 'nan'"]


def test_validator_holds_its_own_references_while_ids_are_compared():
    deps = {}

    class Sly(str):
        """Equal to a task id; comparing it empties and refills the map's list."""

        def __hash__(self):
            return str.__hash__(self)

        def __eq__(self, other):
            listed = deps["a"]
            listed.clear()
            listed.extend(["q"] * 50)
            return str.__eq__(self, other)

    deps["a"] = [Sly("b"), "zz", "a"]
    result = PlanValidator().validate(_plan(["a", "b"], deps))
    assert [x.message for x in result.errors] == [
        "Task 'a' depends on itself", "Task 'a' depends on missing task 'zz'"]


def test_validator_on_a_long_ring():
    ids = [f"t{i}" for i in range(50_000)]
    deps = {x: [ids[(n + 1) % len(ids)]] for n, x in enumerate(ids)}
    result = PlanValidator().validate(_plan(ids, deps))
    assert result.is_valid and len(result.warnings) == 1 and result.warnings[0].task_id == "t0"
    named = ", ".join(f"'t{i}'" for i in range(10))
    assert result.warnings[0].message == f"Tasks {named} and 49990 more depend on each other in a cycle and can never start"


def test_optimizer_and_cost():
    plan = _plan("", {})
    plan.tasks = [c.Task("a", "a", c.TaskType.ATOMIC, estimated_tokens=100, estimated_cost=0.5, estimated_time_ms=1000),
                  c.Task("b", "b", c.TaskType.ATOMIC, estimated_tokens=250, estimated_cost=0.25,
                         estimated_time_ms=2000)]
    opt = PlanOptimizer()
    assert opt.estimate_cost(plan) == c.CostEstimate(350, 0.75, 3000, [])
    assert opt.estimate_cost(_plan("", {})) == c.CostEstimate()
    objectives = [c.OptimizationObjective.COST, c.OptimizationObjective.TIME]
    result = opt.optimize(plan, objectives)
    assert result.plan is plan and result.original_cost == result.optimized_cost == opt.estimate_cost(plan)
    assert result.improvements == [] and result.objectives == objectives

    class Flat(PlanOptimizer):
        def estimate_cost(self, plan):
            return c.CostEstimate(total_tokens=7)

    assert Flat().optimize(plan, []).original_cost.total_tokens == 7


def _tagged(pid, tags=None, parent=None):
    p = c.ExecutionPlan(pid, "g", [], {}, "dag", parent_plan_id=parent)
    if tags is not None:
        p.metadata["tags"] = tags
    return p


def test_registry():
    reg = InMemoryPlanRegistry()
    assert reg.get("nope") is None and reg.search() == [] and reg.search([]) == []
    p, q, r, s = _tagged("P", ["x", "y", "z"]), _tagged("Q", ["x"], "P"), _tagged("R", None, "Q"), _tagged("S")
    for plan in (p, q, r, s):
        reg.register(plan)
    assert reg.search() == reg.search([]) == [p, q, r, s]
    assert reg.search(["x", "y"]) == [p] and reg.search(["X"]) == [] and reg.search(["x"], category="any") == [p, q]
    assert reg.list_versions("P") == [p, q] and reg.list_versions("Q") == [q, r] and reg.list_versions("S") == [s]
    assert reg.list_versions("none") == []
    p2 = _tagged("P")
    reg.register(p2)
    assert reg.get("P") is p2 and reg.search() == [p2, q, r, s]
    found = reg.search()
    found.clear()
    assert len(reg.search()) == 4
    assert isinstance(reg, i.PlanRegistryInterface)


def _result(ms, status=c.PlanningStatus.COMPLETED):
    return c.PlanningResult([], None, goal("desc"), status, c.PlanningMetrics(total_time_ms=ms, plans_generated=1))


def test_observability():
    obs = PlanningObservability()
    assert obs.plannings == [] and obs.get_stats() == {"total_plannings": 0, "avg_time_ms": 0.0}
    view = obs.plannings
    for ms in (10.0, 20.0, 0.0):
        obs.record_planning(_result(ms))
    obs.record_planning(_result(10.0, c.PlanningStatus.FAILED))
    assert view[0] == PlanningRecord("desc", "completed", 1, 10.0) and view[3].status == "failed"
    assert type(view[3].status) is str
    assert list(obs.get_stats().items()) == [("total_plannings", 4), ("avg_time_ms", 10.0)]
    view.pop()
    assert obs.get_stats()["total_plannings"] == 3
    assert PlanningObservability().plannings == []
    with pytest.raises(AttributeError):
        obs.record_planning(object())
    assert len(obs.plannings) == 3


@pytest.mark.parametrize("cls", [getattr(i, n) for n in i.__dir__() if n.endswith("Interface")])
def test_interfaces_are_abstract(cls):
    with pytest.raises(TypeError):
        cls()


SIGNATURES = {
    "PlanningRuntimeInterface": [("plan", "(self, request)", True), ("replan", "(self, plan_id, event)", True),
                                 ("get_plan", "(self, plan_id)", False), ("list_plans", "(self, goal_id=None)", False),
                                 ("health_check", "(self)", True)],
    "GoalAnalyzerInterface": [("analyze", "(self, goal)", False),
                              ("assess_feasibility", "(self, goal_model, constraints=None)", False)],
    "TaskDecomposerInterface": [("decompose", "(self, goal_model)", False),
                                ("build_dependency_graph", "(self, tasks)", False)],
    "PlanGeneratorInterface": [("generate", "(self, tasks, dependencies, constraints=None)", False)],
    "PlanValidatorInterface": [("validate", "(self, plan)", False)],
    "PlanOptimizerInterface": [("optimize", "(self, plan, objectives)", False), ("estimate_cost", "(self, plan)", False)],
    "PlanningStrategyInterface": [("generate", "(self, tasks, dependencies, constraints=None)", False),
                                  ("is_applicable", "(self, goal_model, constraints=None)", False)],
    "CostEstimatorInterface": [("estimate", "(self, plan)", False), ("estimate_task", "(self, task)", False)],
    "PlanRegistryInterface": [("register", "(self, plan)", False), ("get", "(self, plan_id)", False),
                              ("search", "(self, tags=None, category=None)", False)],
}


@pytest.mark.parametrize("interface", list(SIGNATURES))
def test_interface_signatures(interface):
    cls = getattr(i, interface)
    operations = SIGNATURES[interface]
    extra = {"name"} if interface == "PlanningStrategyInterface" else set()
    assert cls.__abstractmethods__ == frozenset(name for name, _, _ in operations) | extra
    for name, signature, is_async in operations:
        method = cls.__dict__[name]
        assert (name, str(inspect.signature(method)), inspect.iscoroutinefunction(method)) == (name, signature, is_async)
        params = list(inspect.signature(method).parameters.values())
        assert all(p.kind is p.POSITIONAL_OR_KEYWORD for p in params)
    if extra:
        prop = cls.__dict__["name"]
        assert isinstance(prop, property) and prop.fset is None


def test_interface_bodies():

    class Partial(i.PlanningStrategyInterface):
        def generate(self, tasks, dependencies, constraints=None):
            return None

        def is_applicable(self, goal_model, constraints=None):
            return True

    with pytest.raises(TypeError):
        Partial()

    class Full(Partial):
        @property
        def name(self):
            return "n"

    assert Full().name == "n"

    class Reg(i.PlanRegistryInterface):
        def register(self, plan):
            return super().register(plan)

        def get(self, plan_id):
            return super().get(plan_id)

    with pytest.raises(TypeError):
        Reg()
    Reg.search = lambda self, tags=None, category=None: []
    Reg.__abstractmethods__ = frozenset()
    assert Reg().get("x") is None
