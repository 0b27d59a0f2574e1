"""Goal planning's plan steps against the same steps written in plain Python, as ratios measured in
one run. No packaged peer does this work: the strategies neither order nor group tasks, so a graph
library's topological sort is different work.

(a) decompose a goal model into 10,000 tasks and chain them into a dependency graph;
(b) generate a plan of 10,000 tasks with 30,000 dependencies, validate it and optimise it (the
    validator checks self and missing dependencies and finds the cycles through two or more tasks,
    the peer with an iterative Tarjan walk; the optimizer sums the task estimates);
(c) the plan registry's search for two tags over 100,000 plans;
(d) how long one PlanningRuntime.plan of 10,000 tasks holds the event loop, seen by a ticker task
    as the longest gap between two of its turns (so the collections CPython runs in that turn are
    counted), with a fresh runtime per round and with one runtime that keeps every plan; the same
    for the peer's steps run in one turn.
The peer's records are slots dataclasses with the same fields and defaults (the fastest records
plain Python builds); results are compared field by field. Each figure is the best of several
interleaved rounds, with the load average beside it. Goal: ratios <= 0.2.
"""
import asyncio
import gc
import os
import statistics
import time
import uuid
from dataclasses import dataclass, field, fields

from quarlo.runtime.planning import contracts as c
from quarlo.runtime.planning.plan import PlanGenerator, PlanOptimizer, PlanValidator
from quarlo.runtime.planning.registry import InMemoryPlanRegistry
from quarlo.runtime.planning.runtime import PlanningRuntime
from quarlo.runtime.planning.task import TaskDecomposer

ROUNDS = 5
N_TASKS = 10_000
N_PLANS = 100_000
GOAL = 0.2


# --- the peer: the same steps in plain Python ----------------------------------------------------

@dataclass(slots=True)
class PTask:
    id: str
    name: str
    type: object
    description: str = ""
    dependencies: list = field(default_factory=list)
    preconditions: list = field(default_factory=list)
    postconditions: list = field(default_factory=list)
    estimated_tokens: int = 0
    estimated_cost: float = 0.0
    estimated_time_ms: int = 0
    priority: int = 100
    metadata: object = None
    sub_tasks: object = None
    condition: object = None
    max_iterations: object = None
    timeout_ms: object = None
    required_permissions: list = field(default_factory=list)


@dataclass(slots=True)
class PGraph:
    nodes: dict = field(default_factory=dict)
    edges: dict = field(default_factory=dict)
    topological_order: list = field(default_factory=list)
    parallel_groups: list = field(default_factory=list)
    critical_path: list = field(default_factory=list)


@dataclass(slots=True)
class PPlan:
    id: str
    goal_id: str
    tasks: list
    dependencies: dict
    strategy: str
    version: int = 1
    parent_plan_id: object = None
    metadata: dict = field(default_factory=dict)


@dataclass(slots=True)
class PError:
    code: str
    message: str
    task_id: object = None
    dependency: object = None
    severity: str = "error"


@dataclass(slots=True)
class PWarning:
    code: str
    message: str
    task_id: object = None


@dataclass(slots=True)
class PValidation:
    is_valid: bool
    errors: list = field(default_factory=list)
    warnings: list = field(default_factory=list)
    metadata: dict = field(default_factory=dict)


@dataclass(slots=True)
class PCost:
    total_tokens: int = 0
    total_cost: float = 0.0
    total_time_ms: int = 0
    task_estimates: list = field(default_factory=list)


@dataclass(slots=True)
class POptimized:
    plan: object
    original_cost: object
    optimized_cost: object
    improvements: list = field(default_factory=list)
    objectives: list = field(default_factory=list)


def same(ours, peer):
    """Field-by-field equality of a package record and a peer record, recursing into records."""
    if hasattr(type(peer), "__dataclass_fields__"):
        return all(same(getattr(ours, f.name), getattr(peer, f.name)) for f in fields(peer))
    if isinstance(peer, list):
        return isinstance(ours, list) and len(ours) == len(peer) and all(same(a, b) for a, b in zip(ours, peer))
    if isinstance(peer, dict):
        return (isinstance(ours, dict) and list(ours) == list(peer)
                and all(same(ours[k], peer[k]) for k in peer))
    return type(ours) is type(peer) and ours == peer


def py_decompose(goal_model):
    n = max(1, goal_model.estimated_tasks)
    atomic = c.TaskType.ATOMIC
    return [PTask(f"task_{i}", f"Task {i}", atomic, f"Step {i} of goal") for i in range(n)]


def py_graph(tasks):
    nodes, edges, order, groups = {}, {}, [], []
    for i, task in enumerate(tasks):
        nodes[task.id] = task
        if i > 0:
            edges[task.id] = [tasks[i - 1].id]
        order.append(task.id)
        groups.append([task.id])
    return PGraph(nodes, edges, order, groups, order)


def py_generate(tasks, dependencies, constraints=None):
    return PPlan(f"plan_{uuid.uuid4().hex[:8]}", "", tasks, dependencies, "sequential")


def py_validate(plan):
    errors = []
    for task_id, deps in plan.dependencies.items():
        if task_id in deps:
            errors.append(PError("CIRCULAR_DEPENDENCY", f"Task '{task_id}' depends on itself"))
    ids = {t.id for t in plan.tasks}
    for task_id, deps in plan.dependencies.items():
        for dep in deps:
            if dep not in ids:
                errors.append(PError("MISSING_DEPENDENCY", f"Task '{task_id}' depends on missing task '{dep}'"))
    return PValidation(not errors, errors, py_cycle_warnings(plan))


def py_cycle_warnings(plan):
    number = {}
    for t in plan.tasks:
        number.setdefault(t.id, len(number))
    for key, deps in plan.dependencies.items():
        number.setdefault(key, len(number))
        for d in deps:
            number.setdefault(d, len(number))
    names = list(number)
    edges = [[] for _ in names]
    for key, deps in plan.dependencies.items():
        edges[number[key]].extend(number[d] for d in deps)
    index, low, on_stack, stack, groups, counter = [None] * len(names), [0] * len(names), [False] * len(names), [], [], 0
    for root in range(len(names)):
        if index[root] is not None:
            continue
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack[root] = True
        frames = [(root, iter(edges[root]))]
        while frames:
            node, it = frames[-1]
            for to in it:
                if index[to] is None:
                    index[to] = low[to] = counter
                    counter += 1
                    stack.append(to)
                    on_stack[to] = True
                    frames.append((to, iter(edges[to])))
                    break
                if on_stack[to] and index[to] < low[node]:
                    low[node] = index[to]
            else:
                frames.pop()
                if frames and low[node] < low[frames[-1][0]]:
                    low[frames[-1][0]] = low[node]
                if low[node] == index[node]:
                    group = []
                    while True:
                        m = stack.pop()
                        on_stack[m] = False
                        group.append(m)
                        if m == node:
                            break
                    if len(group) >= 2:
                        groups.append(sorted(group))
    groups.sort(key=lambda g: g[0])
    warnings = []
    for g in groups:
        named = ", ".join(f"'{names[m]}'" for m in g[:10])
        if len(g) > 10:
            named += f" and {len(g) - 10} more"
        warnings.append(PWarning("DEPENDENCY_CYCLE", f"Tasks {named} depend on each other in a cycle and can never start",
                                 names[g[0]]))
    return warnings


def py_estimate(plan):
    tokens, cost, time_ms = 0, 0.0, 0
    for t in plan.tasks:
        tokens += t.estimated_tokens
        cost += t.estimated_cost
        time_ms += t.estimated_time_ms
    return PCost(tokens, cost, time_ms)


def py_optimize(plan, objectives):
    cost = py_estimate(plan)
    return POptimized(plan, cost, cost, [], objectives)


class PyRegistry:
    def __init__(self):
        self._plans = {}

    def register(self, plan):
        self._plans[plan.id] = plan

    def search(self, tags=None, category=None):
        plans = list(self._plans.values())
        if tags:
            plans = [p for p in plans if all(t in (p.metadata.get("tags", []) if p.metadata else []) for t in tags)]
        return plans


# --- the workloads --------------------------------------------------------------------------------

def make_plan_input(task_cls):
    tasks = [task_cls(f"t{i}", f"T{i}", c.TaskType.ATOMIC, estimated_tokens=i % 50, estimated_cost=0.001 * (i % 7),
                      estimated_time_ms=i % 100) for i in range(N_TASKS)]
    deps = {}
    for i in range(N_TASKS):
        # three dependencies each: two earlier tasks and, every 500th task, a missing id or itself.
        listed = [f"t{(i * 7 + 1) % N_TASKS}", f"t{(i * 13 + 5) % N_TASKS}"]
        listed.append(f"x{i}" if i % 500 == 0 else (f"t{i}" if i % 777 == 0 else f"t{(i + 1) % N_TASKS}"))
        deps[f"t{i}"] = listed
    return tasks, deps


def make_registry_plans(plan_cls):
    plans = []
    for i in range(N_PLANS):
        tags = ["alpha"] + (["beta"] if i % 3 == 0 else []) + (["gamma"] if i % 5 == 0 else [])
        plans.append(plan_cls(f"p{i}", "g", [], {}, "dag", metadata={"tags": tags} if i % 11 else {}))
    return plans


def best(fn):
    t = time.perf_counter()
    fn()
    return time.perf_counter() - t


def load():
    return os.getloadavg()[0]


def main():
    model = c.GoalModel(c.Goal("g", "goal", c.GoalType.USER), 1.0, c.FeasibilityReport(True, 1.0, "hard"),
                        estimated_tasks=N_TASKS)
    ratios(model)
    gc.collect()  # (d) runs on a heap without the other workloads' data
    for keep in (False, True):
        ours, peer = loop_lag_ms(model, keep)
        what = "one runtime keeping every plan" if keep else "a fresh runtime per round"
        print(f"(d) loop held by one plan of 10,000 tasks, {what}: quarlo min {ours[0]:.1f} / median {ours[1]:.1f} / "
              f"max {ours[2]:.1f} ms; python min {peer[0]:.1f} / median {peer[1]:.1f} / max {peer[2]:.1f} ms "
              f"(load {load():.1f})")


def ratios(model):
    dec = TaskDecomposer()
    assert same(dec.build_dependency_graph(dec.decompose(model)), py_graph(py_decompose(model)))

    q_tasks, q_deps = make_plan_input(c.Task)
    p_tasks, p_deps = make_plan_input(PTask)
    objectives = [c.OptimizationObjective.COST, c.OptimizationObjective.TIME]
    gen, val, opt = PlanGenerator(), PlanValidator(), PlanOptimizer()

    def q_plan():
        plan = gen.generate(q_tasks, q_deps)
        return plan, val.validate(plan), opt.optimize(plan, objectives)

    def p_plan():
        plan = py_generate(p_tasks, p_deps)
        return plan, py_validate(plan), py_optimize(plan, objectives)

    (qp, qv, qo), (pp, pv, po) = q_plan(), p_plan()
    qp.id = pp.id  # fresh random ids
    assert same(qp, pp) and same(qv, pv) and same(qo, po) and not qv.is_valid and len(qv.warnings) > 0

    qreg, preg = InMemoryPlanRegistry(), PyRegistry()
    for p in make_registry_plans(c.ExecutionPlan):
        qreg.register(p)
    for p in make_registry_plans(PPlan):
        preg.register(p)
    wanted = ["beta", "gamma"]
    assert [p.id for p in qreg.search(wanted)] == [p.id for p in preg.search(wanted)] and qreg.search(wanted)

    print(f"goal planning against plain Python (slots dataclasses), best of {ROUNDS} interleaved rounds")
    for label, q, p in [
        ("(a) decompose + graph, 10,000 tasks", lambda: dec.build_dependency_graph(dec.decompose(model)),
         lambda: py_graph(py_decompose(model))),
        ("(b) generate + validate + optimise, 10,000 tasks / 30,000 deps", q_plan, p_plan),
        ("(c) registry search, 2 tags over 100,000 plans", lambda: qreg.search(wanted), lambda: preg.search(wanted)),
    ]:
        qt, pt = [], []
        for _ in range(ROUNDS):
            qt.append(best(q))
            pt.append(best(p))
        ratio = min(qt) / min(pt)
        print(f"{label:64s} quarlo {min(qt) * 1e3:7.2f} ms  python {min(pt) * 1e3:7.2f} ms  ratio {ratio:5.2f} "
              f"({'met' if ratio <= GOAL else 'not met'}, goal {GOAL}; load {load():.1f})")


class PyPlanning:
    """The peer's pipeline in one turn, as the runtime runs its own."""

    def __init__(self, model):
        self.model, self.registry = model, PyRegistry()

    def plan(self, goal):
        tasks = py_decompose(self.model)
        graph = py_graph(tasks)
        plan = py_generate(tasks, graph.edges)
        plan.goal_id = goal.id
        if py_validate(plan).is_valid:
            self.registry.register(plan)
        return plan


def loop_lag_ms(model, keep, rounds=9):
    class Analyzer:
        def analyze(self, goal):
            return model

    def fresh_runtime():
        rt = PlanningRuntime()
        rt._goal_analyzer = Analyzer()
        return rt

    async def lag(step):
        gaps, stop = [], False

        async def ticker():
            last = time.perf_counter()
            while not stop:
                await asyncio.sleep(0)
                now = time.perf_counter()
                gaps.append(now - last)
                last = now

        task = asyncio.create_task(ticker())
        await asyncio.sleep(0.005)
        await step()
        await asyncio.sleep(0.005)
        stop = True
        await task
        return max(gaps) * 1e3

    async def run():
        request = c.PlanningRequest(model.goal)
        rt, py = fresh_runtime(), PyPlanning(model)
        ours, peer = [], []
        for _ in range(rounds):
            if not keep:
                rt, py = fresh_runtime(), PyPlanning(model)

            async def q():
                await rt.plan(request)

            async def p():
                py.plan(model.goal)

            ours.append(await lag(q))
            peer.append(await lag(p))
        return [(min(x), statistics.median(x), max(x)) for x in (ours, peer)]

    return asyncio.run(run())


if __name__ == "__main__":
    main()
