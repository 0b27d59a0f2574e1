"""A user's subclass of the engine, of an edge router or of a node executor is called through its own methods.

The run loop calls the engine's steps (`_run_node` for every node of a batch, which awaits `execute_node`, which
awaits `_attempt` for every attempt; `route_edge` for every edge, `_eligible` for every edge that fired,
`_resolve_writes` for every successful node that writes channels), and an engine, router or executor a user
derived from a built-in class is reached through the methods it overrides: the compiled steps stand in only for
methods nobody replaced.
"""
import asyncio
from collections import Counter
from unittest import mock

import pytest

from quarlo.runtime.workflow.contracts import (
    EdgeDefinition, NodeDefinition, NodeOutput, NodeState, NodeStatus, WorkflowContext, WorkflowDefinition,
    WorkflowRequest, WorkflowStatus,
)
from quarlo.runtime.workflow.edges import ConditionEdge, FailureEdge, SuccessEdge
from quarlo.runtime.workflow.engine import WorkflowEngine
from quarlo.runtime.workflow.nodes.decision import DecisionNode
from quarlo.runtime.workflow.runtime import WorkflowRuntime

ASYNC_STEPS = ("_run_node", "execute_node", "_attempt", "route_edge")
STATIC_STEPS = ("_eligible", "_resolve_writes")
STEPS = ASYNC_STEPS + STATIC_STEPS


class Step:
    node_type = "step"

    async def validate(self, node):
        return True

    async def execute(self, node, context):
        outcomes = node.config.get("outcomes")
        outcome = outcomes.pop(0) if outcomes else "ok"
        if outcome == "ok":
            return NodeOutput(node.name, True, {"value": node.name})
        if outcome == "wait":
            return NodeOutput(node.name, False, waiting=True)
        return NodeOutput(node.name, False, error=f"{node.name} failed")


def recording_engine(steps=STEPS, base=WorkflowEngine):
    """A subclass of `base` whose overrides of `steps` count their calls and call super()."""
    calls = Counter()

    class Recording(base):
        pass

    def wrapper(name):
        if name in STATIC_STEPS:
            def static(*args):
                calls[name] += 1
                return getattr(super(Recording, Recording), name)(*args)
            return staticmethod(static)

        async def method(self, *args, **kwargs):
            calls[name] += 1
            return await getattr(super(Recording, self), name)(*args, **kwargs)
        return method

    for name in steps:
        setattr(Recording, name, wrapper(name))
    return Recording, calls


def n(name, **kw):
    config = kw.pop("config", {})
    return NodeDefinition(name, "step", config, **kw)


def e(source, target, edge_type="success", condition=None):
    return EdgeDefinition(source, target, edge_type, condition)


def ctx(**kw):
    return WorkflowContext("run-1", "wf", kw.pop("input", {"v": 7}), **kw)


class Events(list):
    async def __call__(self, chunk):
        self.append((chunk.event_type, chunk.node_name, chunk.node_status, chunk.output, chunk.error))


# Each graph with the number of times the engine's steps call each engine method in one run of it.
def _chain():
    return [n("a"), n("b")], [e("a", "b")], {}


def _fan_out_join():
    nodes = [n("a"), n("b"), n("c"), n("d", max_visits=1)]
    return nodes, [e("a", "b"), e("a", "c"), e("b", "d"), e("c", "d")], {}


def _writes_and_failure_edges():
    nodes = [n("a", config={"writes": {"seen": "$input.v"}}), n("b"), n("c", config={"outcomes": ["fail"]}), n("d")]
    return nodes, [e("a", "b"), e("a", "c", "failure"), e("b", "c"), e("c", "d", "failure")], {}


def _retried():
    nodes = [n("a", config={"outcomes": ["fail", "fail", "ok"]}, retry_policy={"max_retries": 3}), n("b")]
    return nodes, [e("a", "b")], {}


def _resumed():
    return [n("a"), n("b"), n("c", timeout=5)], [e("a", "b"), e("b", "c")], {"resume_from": {"a": {"value": "a"}}}


def _condition_and_waiting():
    nodes = [n("a"), n("b"), n("c"), n("w", config={"outcomes": ["wait"]})]
    edges = [e("a", "b", "condition", "value == 'a'"), e("a", "c", "condition", "value == 'x'"), e("b", "w")]
    return nodes, edges, {"max_concurrency": 1}


GRAPHS = [
    (_chain, dict(_run_node=2, execute_node=2, _attempt=2, route_edge=1, _eligible=1, _resolve_writes=0)),
    (_fan_out_join, dict(_run_node=4, execute_node=4, _attempt=4, route_edge=4, _eligible=4, _resolve_writes=0)),
    (_writes_and_failure_edges,
     dict(_run_node=4, execute_node=4, _attempt=4, route_edge=4, _eligible=3, _resolve_writes=1)),
    (_retried, dict(_run_node=2, execute_node=2, _attempt=4, route_edge=1, _eligible=1, _resolve_writes=0)),
    (_resumed, dict(_run_node=2, execute_node=2, _attempt=2, route_edge=2, _eligible=2, _resolve_writes=0)),
    (_condition_and_waiting,
     dict(_run_node=3, execute_node=3, _attempt=3, route_edge=3, _eligible=2, _resolve_writes=0)),
]
OVERRIDES = [STEPS] + [(step,) for step in STEPS] + [("_run_node", "route_edge", "execute_node")]


async def _run(engine, graph, run_kw):
    nodes, edges, extra = graph()
    definition = WorkflowDefinition("wf", "1.0", "", nodes, edges, max_concurrency=run_kw.get("max_concurrency"))
    context, seen = ctx(), Events()
    result = await engine.execute_workflow(definition, context, resume_from=run_kw.get("resume_from"),
                                           on_event=seen)
    outputs = {k: (o.success, o.error, o.output, o.waiting, o.metadata) for k, o in context.node_outputs.items()}
    return ((result.status, result.output, result.nodes_executed, result.nodes_succeeded, result.nodes_failed,
             result.nodes_skipped, result.error, dict(result.metadata)),
            seen, outputs, dict(context.channels), dict(context.extensions["_visits"]))


@pytest.mark.parametrize("steps", OVERRIDES, ids=["+".join(s) for s in OVERRIDES])
@pytest.mark.parametrize("graph, expected", GRAPHS, ids=[g.__name__.strip("_") for g, _ in GRAPHS])
async def test_every_override_is_reached_as_often_as_the_steps_call_it(graph, expected, steps):
    run_kw = graph()[2]
    cls, calls = recording_engine(steps)
    got = await _run(cls({"step": Step()}), graph, run_kw)
    assert dict(calls) == {step: expected[step] for step in steps if expected[step]}
    assert got == await _run(WorkflowEngine({"step": Step()}), graph, run_kw)


def recorders(calls):
    """name -> a recorder of the engine's step `name` to patch onto WorkflowEngine, calling the built-in one."""
    own = {name: WorkflowEngine.__dict__[name] for name in STEPS}

    def recorder(name):
        if name in STATIC_STEPS:
            def static(*args):
                calls[name] += 1
                return own[name].__func__(*args)
            return staticmethod(static)

        async def method(self, *args, **kwargs):
            calls[name] += 1
            return await own[name](self, *args, **kwargs)
        return method

    return {name: recorder(name) for name in STEPS}


class PlainEngine(WorkflowEngine):
    pass


@pytest.mark.parametrize("make", [WorkflowEngine, PlainEngine], ids=["the class", "a subclass of the patched class"])
@pytest.mark.parametrize("step", STEPS)
@pytest.mark.parametrize("graph, expected", GRAPHS[2:4], ids=[g.__name__.strip("_") for g, _ in GRAPHS[2:4]])
async def test_a_step_patched_onto_the_engine_class_is_reached_until_the_patch_is_undone(graph, expected, step, make):
    run_kw = graph()[2]
    calls = Counter()
    built_in = await _run(WorkflowEngine({"step": Step()}), graph, run_kw)
    with mock.patch.object(WorkflowEngine, step, recorders(calls)[step]):
        assert await _run(make({"step": Step()}), graph, run_kw) == built_in
    assert dict(calls) == ({step: expected[step]} if expected[step] else {})
    calls.clear()
    assert await _run(make({"step": Step()}), graph, run_kw) == built_in
    assert not calls


async def test_a_subclass_overriding_nothing_runs_as_the_built_in_engine():
    class Plain(WorkflowEngine):
        pass

    for graph, _ in GRAPHS:
        run_kw = graph()[2]
        assert await _run(Plain({"step": Step()}), graph, run_kw) == await _run(WorkflowEngine({"step": Step()}),
                                                                               graph, run_kw)


async def test_overrides_of_the_public_operations_are_reached_through_the_runtime_and_the_map_node():
    cls, calls = recording_engine(("execute_workflow", "execute_node", "route_edge"))
    engine = cls({"step": Step()})
    rt = WorkflowRuntime(engine=engine)
    mapped = NodeDefinition("m", "map", {"over": "$input.items", "body": {"node_type": "step"}})
    await rt.register_workflow(WorkflowDefinition("wf", "1.0", "", [n("a"), mapped], [e("a", "m")]))
    result = await rt.execute(WorkflowRequest("wf", input={"items": [1, 2, 3]}))
    assert result.status == WorkflowStatus.COMPLETED and result.output["m"]["count"] == 3
    # the map node's own run and one per element
    assert dict(calls) == {"execute_workflow": 1, "execute_node": 2 + 3, "route_edge": 1}


def _edge_false_for_b(cls):
    class Override(cls):
        async def route_edge(self, edge, node_output, context):
            if edge.target == "b":
                return False
            return await super().route_edge(edge, node_output, context)
    return Override


def _execute_node_fails_b(cls):
    class Override(cls):
        async def execute_node(self, node, context, on_event=None):
            if node.name == "b":
                return NodeOutput(node.name, False, error="refused by the subclass")
            return await super().execute_node(node, context, on_event)
    return Override


def _attempt_fails_b(cls):
    class Override(cls):
        async def _attempt(self, executor, node, context):
            if node.name == "b":
                return NodeOutput(node.name, False, error="refused by the subclass")
            return await super()._attempt(executor, node, context)
    return Override


def _run_node_marks_b_failed(cls):
    class Override(cls):
        async def _run_node(self, node, context, node_states, on_event):
            out = await super()._run_node(node, context, node_states, on_event)
            if node.name == "b":
                node_states["b"].status = NodeStatus.FAILED
            return out
    return Override


def _never_eligible(cls):
    class Override(cls):
        @staticmethod
        def _eligible(target, nodes_by_name, visits, queued):
            assert set(nodes_by_name) == {"a", "b", "c"} and "a" in visits
            return target != "b"
    return Override


def _writes_replaced(cls):
    class Override(cls):
        @staticmethod
        def _resolve_writes(name, writes, context):
            return {"seen": "from the subclass"}, None
    return Override


# (override, what the run of a -> b, a -> c, with a writing a channel, ends with)
CHANGES = [
    (_edge_false_for_b, dict(output=["a", "c"], skipped=1, failed=0, status=WorkflowStatus.COMPLETED)),
    (_execute_node_fails_b, dict(output=["a", "c"], skipped=0, failed=1, status=WorkflowStatus.FAILED,
                                 error="refused by the subclass")),
    (_attempt_fails_b, dict(output=["a", "c"], skipped=0, failed=1, status=WorkflowStatus.FAILED,
                            error="refused by the subclass")),
    (_run_node_marks_b_failed, dict(output=["a", "c"], skipped=0, failed=0, status=WorkflowStatus.COMPLETED)),
    (_never_eligible, dict(output=["a", "c"], skipped=1, failed=0, status=WorkflowStatus.COMPLETED)),
    (_writes_replaced, dict(output=["a", "b", "c"], skipped=0, failed=0, status=WorkflowStatus.COMPLETED,
                            channel="from the subclass")),
]


@pytest.mark.parametrize("make, expected", CHANGES, ids=[m.__name__.strip("_") for m, _ in CHANGES])
@pytest.mark.parametrize("cap", [None, 1], ids=["one batch", "batches of one"])
async def test_an_override_that_changes_behaviour_takes_effect(make, expected, cap):
    engine = make(WorkflowEngine)({"step": Step()})
    definition = WorkflowDefinition("wf", "1.0", "", [n("a", config={"writes": {"seen": "$input.v"}}), n("b"), n("c")],
                                    [e("a", "b"), e("a", "c")], max_concurrency=cap)
    context, seen = ctx(), Events()
    result = await engine.execute_workflow(definition, context, on_event=seen)
    assert (sorted(result.output), result.nodes_skipped, result.nodes_failed, result.status) == (
        expected["output"], expected["skipped"], expected["failed"], expected["status"])
    assert context.channels == {"seen": expected.get("channel", 7)}
    if "error" in expected:
        assert ("node.failed", "b", NodeStatus.FAILED, None, expected["error"]) in seen


async def test_run_node_overrides_see_the_run_node_states():
    seen = {}

    class Watching(WorkflowEngine):
        async def _run_node(self, node, context, node_states, on_event):
            seen[node.name] = {k: (s.status, s.started_at is not None) for k, s in node_states.items()}
            return await super()._run_node(node, context, node_states, on_event)

    definition = WorkflowDefinition("wf", "1.0", "", [n("a"), n("b"), n("c")], [e("a", "b"), e("b", "c")])
    result = await Watching({"step": Step()}).execute_workflow(definition, ctx(), resume_from={"a": {"value": "a"}})
    assert result.status == WorkflowStatus.COMPLETED and sorted(result.output) == ["a", "b", "c"]
    assert seen == {"b": {"a": (NodeStatus.COMPLETED, False), "b": (NodeStatus.RUNNING, True)},
                    "c": {"a": (NodeStatus.COMPLETED, False), "b": (NodeStatus.COMPLETED, True),
                          "c": (NodeStatus.RUNNING, True)}}


async def test_execute_node_and_run_node_called_directly_honour_overrides():
    cls, calls = recording_engine(("execute_node", "_attempt"))
    engine = cls({"step": Step()})
    out = await engine.execute_node(n("a", retry_policy={"max_retries": 2}, config={"outcomes": ["fail", "ok"]}),
                                    ctx())
    assert out.success and out.metadata == {"retries": 1} and calls == {"execute_node": 1, "_attempt": 2}
    states = {"b": NodeState("b", NodeStatus.RUNNING)}
    out = await engine._run_node(n("b", timeout=5), ctx(), states, None)
    assert out.success and states["b"].status == NodeStatus.COMPLETED and states["b"].output is out
    assert calls == {"execute_node": 2, "_attempt": 3}


class Raising(WorkflowEngine):
    async def _attempt(self, executor, node, context):
        raise RuntimeError("attempt broke")


async def test_an_override_that_raises_is_an_error_of_that_step():
    with pytest.raises(RuntimeError, match="attempt broke"):
        await Raising({"step": Step()}).execute_node(n("a"), ctx())
    states = {"a": NodeState("a", NodeStatus.RUNNING)}
    out = await Raising({"step": Step()})._run_node(n("a"), ctx(), states, None)
    assert (out.success, out.error, states["a"].status, states["a"].error) == (False, "attempt broke",
                                                                               NodeStatus.FAILED, "attempt broke")
    result = await Raising({"step": Step()}).execute_workflow(WorkflowDefinition("wf", "1.0", "", [n("a")], []), ctx())
    assert result.status == WorkflowStatus.FAILED and result.nodes_failed == 1


# ---- edge routers and node executors a user derived from the built-in ones ----

class Refusing(SuccessEdge):
    async def evaluate(self, edge, node_output, context):
        return False


class Always(FailureEdge):
    async def evaluate(self, edge, node_output, context):
        return True


class Keeping(SuccessEdge):
    """Derived without replacing evaluate: it routes as SuccessEdge does."""


async def _refuse(edge, node_output, context):
    return False


def _instance_with(router_cls, evaluate):
    router = router_cls()
    router.evaluate = evaluate
    return router


# (edge type, router, whether a -> b fires for a's success)
ROUTERS = [
    ("success", Refusing(), False),
    ("success", Keeping(), True),
    ("success", _instance_with(SuccessEdge, _refuse), False),
    ("failure", Always(), True),
    ("failure", _instance_with(FailureEdge, lambda *a: asyncio.sleep(0, True)), True),
    ("condition", _instance_with(ConditionEdge, _refuse), False),
]


@pytest.mark.parametrize("edge_type, router, fires", ROUTERS,
                         ids=["success subclass", "success subclass keeping evaluate", "success instance attribute",
                              "failure subclass", "failure instance attribute", "condition instance attribute"])
@pytest.mark.parametrize("resumed", [False, True])
async def test_a_router_derived_from_a_built_in_one_is_asked_through_its_evaluate(edge_type, router, fires, resumed):
    routers = {**WorkflowEngine()._edge_routers, edge_type: router}
    engine = WorkflowEngine({"step": Step()}, routers)
    definition = WorkflowDefinition("wf", "1.0", "", [n("a"), n("b")], [e("a", "b", edge_type)])
    resume = {"resume_from": {"a": {"value": "a"}}} if resumed else {}
    result = await engine.execute_workflow(definition, ctx(), **resume)
    assert ("b" in result.output) is fires
    assert await engine.route_edge(e("a", "b", edge_type), NodeOutput("a", True), ctx()) is fires


async def test_methods_replaced_on_the_object_or_on_a_built_in_class_are_asked(monkeypatch):
    asked = []

    async def refuse(edge, node_output, context):
        asked.append(edge.target)
        return False

    class Plain(WorkflowEngine):
        pass

    definition = WorkflowDefinition("wf", "1.0", "", [n("a"), n("b")], [e("a", "b")])
    engine = Plain({"step": Step()})
    engine.route_edge = refuse
    result = await engine.execute_workflow(definition, ctx())
    assert asked == ["b"] and list(result.output) == ["a"]
    monkeypatch.setattr(SuccessEdge, "evaluate", Refusing.evaluate)
    result = await WorkflowEngine({"step": Step()}).execute_workflow(definition, ctx())
    assert list(result.output) == ["a"] and result.nodes_skipped == 1


class Audited(DecisionNode):
    def __init__(self):
        super().__init__()
        self.calls = []

    async def validate(self, node):
        self.calls.append(("validate", node.name))
        return node.name != "bad" and await super().validate(node)

    async def execute(self, node, context):
        self.calls.append(("execute", node.name))
        return await super().execute(node, context)


async def test_an_executor_derived_from_a_built_in_one_is_called_through_its_methods():
    executor = Audited()
    engine = WorkflowEngine({"decision": executor})
    nodes = [NodeDefinition(name, "decision", {"condition": "v == '7'"}) for name in ("d", "bad")]
    definition = WorkflowDefinition("wf", "1.0", "", nodes, [], max_concurrency=1)
    result = await engine.execute_workflow(definition, ctx())
    assert executor.calls == [("validate", "d"), ("execute", "d"), ("validate", "bad")]
    assert result.output["d"]["decision"] is True
    assert result.nodes_failed == 1 and result.status == WorkflowStatus.FAILED
