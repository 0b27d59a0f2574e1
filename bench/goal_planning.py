"""Goal planning's plan steps against the same steps written in plain Python, as ratios measured in
one run. No packaged peer does this work: the strategies neither order nor group tasks, so a graph
library's topological sort is different work.

(a) decompose a goal model into 10,000 tasks and chain them into a dependency graph;
(b) generate a plan of 10,000 tasks with 30,000 dependencies, validate it and optimise it (the
    validator checks self and missing dependencies and finds the cycles through two or more tasks,
    the peer with an iterative Tarjan walk; the optimizer sums the task estimates);
(c) the plan registry's search for two tags over 100,000 plans;
(d) how long one PlanningRuntime.plan of 10,000 tasks holds the event loop (it never suspends), and
    the young-generation collection of the objects it made, which CPython runs on the loop at its next
    allocation (the plan pauses the collector while it builds them).
The peer builds the same records (the package's own record classes, so both sides pay for them)
with plain Python loops. Both sides must give equal results. Each figure is the best of several
interleaved rounds. Target: <= 0.2.
"""
import asyncio
import gc
import time
import uuid

from quarlo.runtime.planning import contracts as c
from quarlo.runtime.planning.plan import PlanGenerator, PlanOptimizer, PlanValidator
from quarlo.runtime.planning.registry import InMemoryPlanRegistry
from quarlo.runtime.planning.runtime import PlanningRuntime
from quarlo.runtime.planning.task import TaskDecomposer

ROUNDS = 5
N_TASKS = 10_000
N_PLANS = 100_000


# --- the peer: the same steps in plain Python ----------------------------------------------------

def py_decompose(goal_model):
    n = max(1, goal_model.estimated_tasks)
    atomic = c.TaskType.ATOMIC
    return [c.Task(id=f"task_{i}", name=f"Task {i}", type=atomic, description=f"Step {i} of goal") for i in range(n)]


def py_graph(tasks):
    nodes, edges, order, groups = {}, {}, [], []
    for i, task in enumerate(tasks):
        nodes[task.id] = task
        if i > 0:
            edges[task.id] = [tasks[i - 1].id]
        order.append(task.id)
        groups.append([task.id])
    return c.DependencyGraph(nodes=nodes, edges=edges, topological_order=order, parallel_groups=groups,
                             critical_path=list(order))


def py_generate(tasks, dependencies, constraints=None):
    return c.ExecutionPlan(id=f"plan_{uuid.uuid4().hex[:8]}", goal_id="", tasks=tasks, dependencies=dependencies,
                           strategy="sequential")


def py_validate(plan):
    errors = []
    for task_id, deps in plan.dependencies.items():
        if task_id in deps:
            errors.append(c.ValidationError(code="CIRCULAR_DEPENDENCY", message=f"Task '{task_id}' depends on itself"))
    ids = {t.id for t in plan.tasks}
    for task_id, deps in plan.dependencies.items():
        for dep in deps:
            if dep not in ids:
                errors.append(c.ValidationError(code="MISSING_DEPENDENCY",
                                                message=f"Task '{task_id}' depends on missing task '{dep}'"))
    return c.ValidationResult(is_valid=not errors, errors=errors, warnings=py_cycle_warnings(plan))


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
        warnings.append(c.ValidationWarning(code="DEPENDENCY_CYCLE", task_id=names[g[0]],
                                            message=f"Tasks {named} depend on each other in a cycle and can never start"))
    return warnings


def py_estimate(plan):
    tokens, cost, time_ms = 0, 0.0, 0
    for t in plan.tasks:
        tokens += t.estimated_tokens
        cost += t.estimated_cost
        time_ms += t.estimated_time_ms
    return c.CostEstimate(total_tokens=tokens, total_cost=cost, total_time_ms=time_ms)


def py_optimize(plan, objectives):
    cost = py_estimate(plan)
    return c.OptimizedPlan(plan=plan, original_cost=cost, optimized_cost=cost, improvements=[], objectives=objectives)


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

def make_plan_input():
    tasks = [c.Task(f"t{i}", f"T{i}", c.TaskType.ATOMIC, estimated_tokens=i % 50, estimated_cost=0.001 * (i % 7),
                    estimated_time_ms=i % 100) for i in range(N_TASKS)]
    deps = {}
    for i in range(N_TASKS):
        # three dependencies each: two earlier tasks and, every 500th task, a missing id or itself.
        listed = [f"t{(i * 7 + 1) % N_TASKS}", f"t{(i * 13 + 5) % N_TASKS}"]
        listed.append(f"x{i}" if i % 500 == 0 else (f"t{i}" if i % 777 == 0 else f"t{(i + 1) % N_TASKS}"))
        deps[f"t{i}"] = listed
    return tasks, deps


def make_registry_plans():
    plans = []
    for i in range(N_PLANS):
        tags = ["alpha"] + (["beta"] if i % 3 == 0 else []) + (["gamma"] if i % 5 == 0 else [])
        plans.append(c.ExecutionPlan(f"p{i}", "g", [], {}, "dag", metadata={"tags": tags} if i % 11 else {}))
    return plans


def best(fn, rounds):
    times = []
    for _ in range(rounds):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def same_plan_pipeline(plan_a, val_a, opt_a, plan_b, val_b, opt_b):
    assert plan_a.tasks == plan_b.tasks and plan_a.dependencies == plan_b.dependencies
    assert plan_a.strategy == plan_b.strategy and len(plan_a.id) == len(plan_b.id) == 13
    assert val_a == val_b and not val_a.is_valid
    assert opt_a.original_cost == opt_b.original_cost and opt_a.objectives == opt_b.objectives


def main():
    model = c.GoalModel(c.Goal("g", "goal", c.GoalType.USER), 1.0, c.FeasibilityReport(True, 1.0, "hard"),
                        estimated_tasks=N_TASKS)
    dec = TaskDecomposer()
    qa = dec.build_dependency_graph(dec.decompose(model))
    pa = py_graph(py_decompose(model))
    assert qa == pa

    tasks, deps = make_plan_input()
    objectives = [c.OptimizationObjective.COST, c.OptimizationObjective.TIME]
    gen, val, opt = PlanGenerator(), PlanValidator(), PlanOptimizer()

    def q_plan():
        plan = gen.generate(tasks, deps)
        return plan, val.validate(plan), opt.optimize(plan, objectives)

    def p_plan():
        plan = py_generate(tasks, deps)
        return plan, py_validate(plan), py_optimize(plan, objectives)

    same_plan_pipeline(*q_plan(), *p_plan())

    plans = make_registry_plans()
    qreg, preg = InMemoryPlanRegistry(), PyRegistry()
    for p in plans:
        qreg.register(p)
        preg.register(p)
    wanted = ["beta", "gamma"]
    assert qreg.search(wanted) == preg.search(wanted) and len(qreg.search(wanted)) > 0

    rows = []
    for label, q, p in [
        ("decompose + graph, 10,000 tasks", lambda: dec.build_dependency_graph(dec.decompose(model)),
         lambda: py_graph(py_decompose(model))),
        ("generate + validate + optimise, 10,000 tasks / 30,000 deps", q_plan, p_plan),
        ("registry search, 2 tags over 100,000 plans", lambda: qreg.search(wanted), lambda: preg.search(wanted)),
    ]:
        qt, pt = [], []
        for _ in range(ROUNDS):
            qt.append(best(q, 1))
            pt.append(best(p, 1))
        rows.append((label, min(qt) * 1e3, min(pt) * 1e3))
    for label, q, p in rows:
        print(f"{label:60s} quarlo {q:8.2f} ms  python {p:8.2f} ms  ratio {q / p:5.2f}")
    held, collected = loop_hold_ms(model)
    print(f"{'PlanningRuntime.plan, 10,000 tasks: loop held':60s} {held:8.2f} ms (best of {ROUNDS})")
    print(f"{'  then the young collection of its new objects':60s} {collected:8.2f} ms (best of {ROUNDS})")


def loop_hold_ms(model):
    class Analyzer:
        def analyze(self, goal):
            return model

    async def run():
        rt = PlanningRuntime()
        rt._goal_analyzer = Analyzer()
        request = c.PlanningRequest(model.goal)
        held, collected = [], []
        for _ in range(ROUNDS):
            gc.collect(0)
            t = time.perf_counter()
            await rt.plan(request)
            held.append(time.perf_counter() - t)
            t = time.perf_counter()
            gc.collect(0)
            collected.append(time.perf_counter() - t)
        return min(held) * 1e3, min(collected) * 1e3

    return asyncio.run(run())


if __name__ == "__main__":
    main()
