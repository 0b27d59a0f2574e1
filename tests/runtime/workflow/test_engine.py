import asyncio
import contextvars

import pytest

from quarlo.runtime.workflow.channels import register_reducer
from quarlo.runtime.workflow.contracts import (
    EdgeDefinition, NodeDefinition, NodeOutput, NodeState, NodeStatus, WorkflowContext, WorkflowDefinition,
    WorkflowStatus,
)
from quarlo.runtime.workflow.edges import ConditionEdge, FailureEdge, SuccessEdge
from quarlo.runtime.workflow.engine import WorkflowControl, WorkflowEngine, _emit


class Step:
    """An executor for node type "step": the node's config says what it does."""

    node_type = "step"

    def __init__(self):
        self.calls = []

    async def validate(self, node):
        return node.config.get("valid", True)

    async def execute(self, node, context):
        self.calls.append(node.name)
        cfg = node.config
        if "sleep" in cfg:
            await asyncio.sleep(cfg["sleep"])
        if "raise" in cfg:
            raise RuntimeError(cfg["raise"])
        outcomes = cfg.get("outcomes")
        if outcomes:
            outcome = outcomes.pop(0)
        else:
            outcome = cfg.get("outcome", "ok")
        if outcome == "ok":
            return NodeOutput(node.name, True, {"value": cfg.get("value", node.name)})
        if outcome == "wait":
            return NodeOutput(node.name, False, waiting=True)
        return NodeOutput(node.name, False, error=cfg.get("error", "boom"))


def node(name, max_visits=1, **config):
    return NodeDefinition(name, "step", config, max_visits=max_visits)


def edge(source, target, edge_type="success", condition=None):
    return EdgeDefinition(source, target, edge_type, condition)


def workflow(nodes, edges=(), **kw):
    return WorkflowDefinition("wf", "1.0", "", list(nodes), list(edges), **kw)


def context(**kw):
    return WorkflowContext("run-1", "wf", kw.pop("input", {}), **kw)


class Events(list):
    async def __call__(self, chunk):
        self.append(chunk)

    def types(self):
        return [(c.event_type, c.node_name) for c in self]


@pytest.fixture
def step():
    return Step()


@pytest.fixture
def engine(step):
    return WorkflowEngine({"step": step})


# ---- set-up, registration, routing ----

def test_default_engine_has_routers_and_no_executors():
    e = WorkflowEngine()
    assert e._node_executors == {}
    assert [type(r) for r in e._edge_routers.values()] == [SuccessEdge, FailureEdge, ConditionEdge]
    assert list(e._edge_routers) == ["success", "failure", "condition"]
    assert e._max_concurrency is None


def test_executor_map_is_shared_only_when_not_empty(step):
    shared = {"step": step}
    e = WorkflowEngine(shared)
    other = type("Other", (), {"node_type": "other"})()
    e.register_executor(other)
    assert shared["other"] is other
    empty = {}
    e2 = WorkflowEngine(empty)
    e2.register_executor(other)
    assert empty == {} and e2._node_executors == {"other": other}
    replacement = type("Other2", (), {"node_type": "other"})()
    e.register_executor(replacement)
    assert shared["other"] is replacement
    with pytest.raises(AttributeError):
        e.register_executor(object())


@pytest.mark.parametrize("routers, edge_type, success, fires", [
    (None, "success", True, True), (None, "success", False, False), (None, "failure", False, True),
    (None, "failure", True, False), (None, "custom", True, True), (None, "custom", False, False),
    ({}, "failure", True, True), ({}, "condition", False, False),
])
async def test_route_edge(routers, edge_type, success, fires):
    e = WorkflowEngine(edge_routers=routers)
    out = NodeOutput("a", success)
    assert await e.route_edge(EdgeDefinition("a", "b", edge_type, "x == 1"), out, context()) is fires


async def test_route_edge_passes_router_errors_and_values():
    class Router:
        type = "r"

        def __init__(self, answer):
            self.answer = answer

        async def evaluate(self, edge, node_output, context):
            if isinstance(self.answer, Exception):
                raise self.answer
            return self.answer

    e = WorkflowEngine(edge_routers={"r": Router(ValueError("no route"))})
    with pytest.raises(ValueError, match="no route"):
        await e.route_edge(EdgeDefinition("a", "b", "r"), NodeOutput("a", True), context())
    e = WorkflowEngine(edge_routers={"r": Router("yes")})
    assert await e.route_edge(EdgeDefinition("a", "b", "r"), NodeOutput("a", True), context()) == "yes"


@pytest.mark.parametrize("target, visits, queued, max_visits, expected", [
    ("x", {}, set(), 1, False), ("a", {}, {"a"}, 1, False), ("a", {}, set(), 1, True),
    ("a", {"a": 1}, set(), 1, False), ("a", {}, set(), 0, False), ("a", {"a": 2}, set(), 3, True),
])
def test_eligible(target, visits, queued, max_visits, expected):
    nodes = {"a": node("a", max_visits=max_visits)}
    assert WorkflowEngine._eligible(target, nodes, visits, queued) is expected


async def test_emit():
    await _emit(None, "chunk")
    seen = Events()
    await _emit(seen, "chunk")
    assert seen == ["chunk"]

    async def bad(chunk):
        raise LookupError("callback")

    with pytest.raises(LookupError):
        await _emit(bad, "chunk")
    with pytest.raises(TypeError):
        await _emit(lambda chunk: None, "chunk")


# ---- run control ----

async def test_control_states():
    c = WorkflowControl()
    assert (c.paused, c.cancelled) == (False, False)
    await c.wait_if_paused()
    c.pause()
    c.pause()
    assert c.paused
    c.resume()
    assert not c.paused
    c.cancel()
    c.pause()
    assert c.paused and c.cancelled
    waiter = asyncio.create_task(c.wait_if_paused())
    await asyncio.sleep(0)
    assert not waiter.done()
    c.cancel()
    await waiter
    assert not c.paused and c.cancelled


# ---- the run loop ----

async def test_empty_definition_completes(engine):
    seen = Events()
    result = await engine.execute_workflow(workflow([]), context(), on_event=seen)
    assert result.status == WorkflowStatus.COMPLETED
    assert (result.nodes_executed, result.nodes_succeeded, result.nodes_failed, result.nodes_skipped) == (0, 0, 0, 0)
    assert result.output == {} and result.metadata == {"workflow_id": "run-1"}
    assert seen.types() == [("workflow.completed", None)]


async def test_result_metadata_is_one_dict_kept_across_reads_and_copies(engine):
    import copy
    import pickle

    result = await engine.execute_workflow(workflow([node("a")]), context())
    assert copy.copy(result).metadata == {"workflow_id": "run-1"}
    assert pickle.loads(pickle.dumps(result)).metadata == {"workflow_id": "run-1"}
    md = result.metadata
    assert md == {"workflow_id": "run-1"} and result.metadata is md
    md["note"] = 1
    assert result.metadata == {"workflow_id": "run-1", "note": 1}
    assert repr(result).count("'note': 1") == 1


async def test_chain_runs_in_order_with_events(engine, step):
    seen = Events()
    wf = workflow([node("a"), node("b"), node("c")], [edge("a", "b"), edge("b", "c")])
    ctx = context()
    result = await engine.execute_workflow(wf, ctx, on_event=seen)
    assert step.calls == ["a", "b", "c"]
    assert result.status == "completed" and result.nodes_executed == 3 and result.nodes_succeeded == 3
    assert result.output == {"a": {"value": "a"}, "b": {"value": "b"}, "c": {"value": "c"}}
    assert result.usage.total_nodes_executed == 3 and result.usage.total_duration_ms == result.total_duration_ms
    assert seen.types() == [("node.started", "a"), ("node.completed", "a"), ("node.started", "b"),
                            ("node.completed", "b"), ("node.started", "c"), ("node.completed", "c"),
                            ("workflow.completed", None)]
    assert seen[1].output == {"value": "a"} and seen[1].node_status == NodeStatus.COMPLETED
    assert seen[-1].status == WorkflowStatus.COMPLETED and seen[0].workflow_id == "run-1"
    assert ctx.extensions["_visits"] == {"a": 1, "b": 1, "c": 1}


async def test_dependencies_are_rejected_before_anything_runs(engine, step):
    seen = Events()
    wf = workflow([node("a"), NodeDefinition("b", "step", dependencies=["a"])], channels={"c": "nope"})
    ctx = context()
    result = await engine.execute_workflow(wf, ctx, on_event=seen)
    assert step.calls == [] and result.status == WorkflowStatus.FAILED
    assert result.error.code == "UNSUPPORTED_DEPENDENCIES"
    assert result.error.message == ("node 'b' declares dependencies; ordering is edge-driven \u2014 declare "
                                    "EdgeDefinition(source=..., target=...) instead")
    assert seen.types() == [("workflow.failed", None)] and seen[0].error == "node 'b' declares dependencies"
    assert result.nodes_skipped == 2 and ctx.channels == {} and "_visits" not in ctx.extensions


async def test_unknown_reducer_is_rejected(engine):
    result = await engine.execute_workflow(workflow([node("a")], channels={"c": "nope"}), context())
    assert result.error.code == "UNKNOWN_REDUCER"
    assert result.error.message == "channel reducer 'nope' is not registered"


async def test_nodes_with_incoming_edges_only_are_skipped(engine):
    wf = workflow([node("a"), node("b")], [edge("a", "b"), edge("b", "a"), edge("ghost", "a")])
    result = await engine.execute_workflow(wf, context())
    assert result.status == WorkflowStatus.COMPLETED and result.nodes_skipped == 2


async def test_self_loop_runs_up_to_max_visits(engine, step):
    seen = Events()
    wf = workflow([node("a", max_visits=3)], [edge("a", "a")])
    ctx = context()
    result = await engine.execute_workflow(wf, ctx, on_event=seen)
    assert step.calls == ["a", "a", "a"]
    assert (result.nodes_executed, result.nodes_succeeded) == (1, 3) and ctx.extensions["_visits"] == {"a": 3}


async def test_join_is_queued_once(engine, step):
    wf = workflow([node("a"), node("b"), node("j")], [edge("a", "j"), edge("b", "j")])
    await engine.execute_workflow(wf, context())
    assert step.calls == ["a", "b", "j"]


@pytest.mark.parametrize("definition_cap, engine_cap, batches", [
    (2, None, [2, 2, 1]), (0, 2, [2, 2, 1]), (-1, 2, [5]), (None, None, [5]), (None, 3, [3, 2]),
])
async def test_batches(step, definition_cap, engine_cap, batches):
    seen = Events()
    e = WorkflowEngine({"step": step}, max_concurrency=engine_cap)
    wf = workflow([node(n) for n in "abcde"], max_concurrency=definition_cap)
    await e.execute_workflow(wf, context(), on_event=seen)
    sizes, current, completed = [], 0, False
    for chunk in seen:
        if chunk.event_type == "node.started":
            if completed:
                sizes.append(current)
                current, completed = 0, False
            current += 1
        elif chunk.event_type == "node.completed":
            completed = True
    sizes.append(current)
    assert sizes == batches
    assert step.calls == list("abcde")


async def test_batch_runs_concurrently_and_takes_outputs_in_order():
    order = []

    class Slow:
        node_type = "slow"

        async def validate(self, node):
            return True

        async def execute(self, node, context):
            await asyncio.sleep(node.config["sleep"])
            order.append(node.name)
            return NodeOutput(node.name, True, {"n": node.name})

    seen = Events()
    wf = workflow([NodeDefinition("a", "slow", {"sleep": 0.02}), NodeDefinition("b", "slow", {"sleep": 0.0})])
    result = await WorkflowEngine({"slow": Slow()}).execute_workflow(wf, context(), on_event=seen)
    assert order == ["b", "a"]
    assert [c.node_name for c in seen if c.event_type == "node.completed"] == ["a", "b"]
    assert list(result.output) == ["a", "b"]


@pytest.mark.parametrize("limit, executed, skipped", [(0, 0, 3), (2, 2, 1)])
async def test_visit_budget(engine, limit, executed, skipped):
    seen = Events()
    wf = workflow([node("a"), node("b"), node("c")], max_total_visits=limit)
    result = await engine.execute_workflow(wf, context(), on_event=seen)
    assert result.status == WorkflowStatus.FAILED and result.error.code == "MAX_VISITS_EXCEEDED"
    assert result.error.message == f"workflow exceeded max_total_visits={limit}"
    assert (result.nodes_executed, result.nodes_skipped) == (executed, skipped)
    assert result.usage.total_nodes_executed == executed and result.usage.total_duration_ms == 0.0
    assert seen[-1].event_type == "workflow.failed"


async def test_visit_budget_reached_with_empty_queue_ends_normally(engine):
    result = await engine.execute_workflow(workflow([node("a"), node("b")], max_total_visits=2), context())
    assert result.status == WorkflowStatus.COMPLETED


async def test_failures_and_their_edges(engine, step):
    seen = Events()
    wf = workflow([node("a", outcome="fail", error="bad"), node("b"), node("h")],
                  [edge("a", "h", "failure"), edge("a", "b")])
    result = await engine.execute_workflow(wf, context(), on_event=seen)
    assert result.status == WorkflowStatus.COMPLETED and result.nodes_failed == 1 and step.calls == ["a", "h"]
    assert ("node.failed", "a") in seen.types() and [c.error for c in seen if c.node_name == "a"][-1] == "bad"
    unhandled = workflow([node("a", outcome="fail", error=""), node("other")], [edge("a", "b")])
    result = await engine.execute_workflow(unhandled, context(), on_event=seen)
    assert result.status == WorkflowStatus.FAILED and "other" in result.output
    assert (result.error.code, result.error.message, result.error.node_name) == ("NODE_FAILED", "node 'a' failed", "a")
    assert [c for c in seen if c.event_type == "node.failed"][-1].error == "node 'a' failed"
    to_nowhere = workflow([node("a", outcome="fail")], [edge("a", "ghost", "failure")])
    assert (await engine.execute_workflow(to_nowhere, context())).status == WorkflowStatus.COMPLETED


async def test_waiting_node_parks_the_run(engine, step):
    seen = Events()
    wf = workflow([node("w", outcome="wait"), node("x"), node("after"), node("bad", outcome="fail")],
                  [edge("w", "after")])
    ctx = context()
    result = await engine.execute_workflow(wf, ctx, on_event=seen)
    assert result.status == WorkflowStatus.WAITING and result.nodes_skipped == 0
    assert result.metadata["waiting_nodes"] == ["w"] and seen[-1].node_name == "w"
    assert "after" not in step.calls and "w" not in result.output
    assert ctx.node_outputs["w"].waiting


async def test_success_and_waiting_counts_as_success(engine):
    class Both:
        node_type = "both"

        async def validate(self, node):
            return True

        async def execute(self, node, context):
            return NodeOutput(node.name, True, {"v": 1}, waiting=True)

    engine.register_executor(Both())
    result = await engine.execute_workflow(workflow([NodeDefinition("a", "both")]), context())
    assert result.status == WorkflowStatus.COMPLETED and result.output == {"a": {"v": 1}}


async def test_cancel_while_paused(engine, step):
    control = WorkflowControl()
    gate = asyncio.Event()

    async def on_event(chunk):
        if chunk.event_type == "node.completed" and chunk.node_name == "a":
            control.pause()
            gate.set()

    wf = workflow([node("a"), node("w", outcome="wait"), node("b"), node("c")], [edge("a", "b"), edge("b", "c")])
    run = asyncio.create_task(engine.execute_workflow(wf, context(), control=control, on_event=on_event))
    await gate.wait()
    await asyncio.sleep(0.01)
    assert not run.done()
    control.cancel()
    result = await run
    assert result.status == WorkflowStatus.CANCELLED and "b" not in step.calls
    assert result.metadata["waiting_nodes"] == ["w"] and result.nodes_skipped == 2


class Gate:
    """A router that suspends before it answers: open when the edge's condition says "open"."""

    type = "gate"

    def __init__(self):
        self.asked = []

    async def evaluate(self, edge, node_output, context):
        self.asked.append(edge.target)
        await asyncio.sleep(0)
        return edge.condition == "open"


@pytest.mark.parametrize("resumed", [False, True])
async def test_awaited_routers_among_immediate_ones_keep_declaration_order(step, resumed):
    gate = Gate()
    engine = WorkflowEngine({"step": step}, {**WorkflowEngine()._edge_routers, "gate": gate})
    wf = workflow([node(n) for n in "abcdefg"],
                  [edge("a", "b"), edge("a", "c", "gate", "open"), edge("a", "d"), edge("a", "e", "gate", "shut"),
                   edge("a", "f", "failure"), edge("a", "g", "gate", "open")])
    seen = Events()
    resume = {"resume_from": {"a": {"value": "a"}}} if resumed else {}
    result = await engine.execute_workflow(wf, context(), on_event=seen, **resume)
    assert gate.asked == ["c", "e", "g"]
    assert step.calls == (["b", "c", "d", "g"] if resumed else ["a", "b", "c", "d", "g"])
    started = [name for kind, name in seen.types() if kind == "node.started"]
    assert started == step.calls and sorted(result.output) == ["a", "b", "c", "d", "g"]
    assert result.status == WorkflowStatus.COMPLETED and result.nodes_skipped == 2


@pytest.mark.parametrize("replaced", [None, "instance", "subclass"])
async def test_condition_edges_route_in_the_run_and_a_replaced_evaluate_is_asked(step, replaced):
    asked = []

    async def closed(edge, node_output, context):
        asked.append(edge.target)
        return False

    router = ConditionEdge()
    if replaced == "instance":
        router.evaluate = closed
    elif replaced == "subclass":
        class Closed(ConditionEdge):
            async def evaluate(self, edge, node_output, context):
                return await closed(edge, node_output, context)
        router = Closed()
    engine = WorkflowEngine({"step": step}, {**WorkflowEngine()._edge_routers, "condition": router})
    wf = workflow([node("a", value="left"), node("l"), node("r"), node("v")],
                  [edge("a", "l", "condition", "value == 'left'"), edge("a", "r", "condition", "value == 'right'"),
                   edge("a", "v", "condition", "mode != 'strict'")])
    result = await engine.execute_workflow(wf, context(variables={"mode": "lenient"}))
    if replaced is None:
        assert step.calls == ["a", "l", "v"] and asked == []
    else:
        assert step.calls == ["a"] and asked == ["l", "r", "v"]
    assert result.status == WorkflowStatus.COMPLETED


async def test_run_node_writes_a_state_of_any_class():
    class OwnState:
        def __init__(self):
            self.status, self.output, self.completed_at, self.retry_count, self.error = "running", None, None, 9, None

    states = {"x": OwnState(), "y": OwnState()}
    engine = WorkflowEngine({"step": Step()})
    out = await engine._run_node(node("x"), context(), states, None)
    failed = await engine._run_node(node("y", **{"raise": "broke"}), context(), states, None)
    assert states["x"].status == NodeStatus.COMPLETED and states["x"].output is out and states["x"].retry_count == 0
    assert states["x"].completed_at is not None and states["x"].error is None
    assert states["y"].status == NodeStatus.FAILED and states["y"].output is failed and failed.error == "broke"


async def test_resume_from_restored_nodes(engine, step):
    wf = workflow([node("a"), node("b")], [edge("a", "b")])
    ctx = context()
    result = await engine.execute_workflow(wf, ctx, resume_from={"a": {"v": 1}, "ghost": {}},
                                           resume_visits={"a": 2})
    assert step.calls == ["b"] and result.nodes_executed == 1
    assert result.output == {"a": {"v": 1}, "b": {"value": "b"}} and ctx.extensions["_visits"] == {"a": 2, "b": 1}


async def test_channel_writes(engine):
    register_reducer("test_concat", lambda current, incoming: (current or "") + incoming)
    wf = workflow([node("a", writes={"log": "$nodes.a.value", "n": 1}), node("b", writes={"log": "$input.x"}),
                   node("c", writes={"n": "$input.missing"}), node("d", writes=["nope"])],
                  [edge("a", "b"), edge("c", "handler", "failure"), edge("d", "handler", "failure")],
                  channels={"log": "test_concat", "n": "add"}, channel_defaults={"log": ">", "n": 10})
    wf.nodes.append(node("handler"))
    seen = Events()
    ctx = context(input={"x": "!"})
    result = await engine.execute_workflow(wf, ctx, on_event=seen)
    assert ctx.channels == {"log": ">a!", "n": 11}
    failed = {c.node_name: c.error for c in seen if c.event_type == "node.failed"}
    assert failed == {"c": "node 'c' writes has unresolvable reference 'missing'",
                      "d": "config['writes'] must be a dict, got list"}
    assert result.status == WorkflowStatus.COMPLETED and result.nodes_failed == 2
    # A node whose writes failed is no longer completed, so its output stays out of the run's.
    assert result.output == {"a": {"value": "a"}, "b": {"value": "b"}, "handler": {"value": "handler"}}


async def test_nodes_of_a_batch_run_in_contexts_of_their_own():
    who = contextvars.ContextVar("who", default="caller")
    seen = {}

    class Tag:
        node_type = "tag"

        async def validate(self, node):
            return True

        async def execute(self, node, context):
            before = who.get()
            who.set(node.name)
            if node.config.get("wait"):
                await asyncio.sleep(0)
            seen[node.name] = (before, who.get())
            return NodeOutput(node.name, True, {})

    wf = workflow([NodeDefinition("a", "tag"), NodeDefinition("b", "tag", {"wait": True}), NodeDefinition("c", "tag")])
    result = await WorkflowEngine({"tag": Tag()}).execute_workflow(wf, context())
    assert result.status == WorkflowStatus.COMPLETED
    assert seen == {"a": ("caller", "a"), "b": ("caller", "b"), "c": ("caller", "c")}
    assert who.get() == "caller"


STUBBORN_BATCH = """
import asyncio, gc
from quarlo.runtime.workflow.contracts import NodeDefinition, NodeOutput, WorkflowContext, WorkflowDefinition
from quarlo.runtime.workflow.engine import WorkflowEngine

finished, started = [], asyncio.Event()

class Stubborn:
    node_type = "stubborn"
    async def validate(self, node):
        return True
    async def execute(self, node, context):
        if node.name == "c":
            started.set()
        try:
            await asyncio.sleep(10)
        except asyncio.CancelledError:
            for _ in range(5):  # goes on after its run was cancelled, then ends normally
                await asyncio.sleep(0)
        finished.append(node.name)
        return NodeOutput(node.name, True, {"big": list(range(1000))})

async def main():
    wf = WorkflowDefinition("wf", "1", "", [NodeDefinition(n, "stubborn") for n in "abc"], [])
    run = asyncio.ensure_future(WorkflowEngine({"stubborn": Stubborn()}).execute_workflow(
        wf, WorkflowContext("r", "wf", {})))
    await started.wait()  # all three nodes of the batch are running
    run.cancel()
    try:
        await run
    except asyncio.CancelledError:
        pass
    del run
    gc.collect()
    for _ in range(20):
        await asyncio.sleep(0)
    gc.collect()
    print(sorted(finished))

asyncio.run(main())
"""


def test_node_runs_outliving_a_cancelled_batch():
    import subprocess
    import sys

    proc = subprocess.run([sys.executable, "-c", STUBBORN_BATCH], capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "['a', 'b', 'c']"


async def test_caller_channels_kept_and_empty_ones_seeded(engine):
    wf = workflow([node("a")], channel_defaults={"x": 1}, variables={"v": 2})
    ctx = context(channels={"y": 5})
    await engine.execute_workflow(wf, ctx)
    assert ctx.channels == {"y": 5} and ctx.variables == {"v": 2}


async def test_callback_errors_reach_the_caller(engine):
    async def bad(chunk):
        raise KeyError("callback")

    with pytest.raises(KeyError):
        await engine.execute_workflow(workflow([node("a")]), context(), on_event=bad)


@pytest.mark.parametrize("defaults, given", [({}, None), ({"x": 1}, None), ({}, {}), ({"x": 1}, {})])
async def test_empty_channels_get_a_copy_of_the_defaults(engine, defaults, given):
    wf = workflow([node("a")], channel_defaults=defaults)
    ctx = context() if given is None else context(channels=given)
    await engine.execute_workflow(wf, ctx)
    assert ctx.channels == defaults and ctx.channels is not wf.channel_defaults
    ctx.channels["y"] = 2
    assert wf.channel_defaults == defaults and (given is None or given == {})  # neither map is the run's


@pytest.mark.parametrize("cap", [None, 1])
async def test_a_name_declared_twice_is_queued_per_declaration(step, cap):
    # The later declaration is the node; both are entry nodes, and the self-loop queues it again.
    nodes = [node("a", max_visits=3, value=1), node("a", max_visits=3, value=2), node("b")]
    seen, ctx = Events(), context()
    wf = workflow(nodes, [edge("a", "a"), edge("a", "b")], max_concurrency=cap)
    result = await WorkflowEngine({"step": step}).execute_workflow(wf, ctx, on_event=seen)
    assert [name for kind, name in seen.types() if kind == "node.started"] == ["a", "a", "a", "b", "a"]
    assert (result.status, result.nodes_executed, result.nodes_succeeded) == (WorkflowStatus.COMPLETED, 2, 5)
    assert result.output == {"a": {"value": 2}, "b": {"value": "b"}} and ctx.extensions["_visits"] == {"a": 4, "b": 1}


class Broken:
    node_type = "broken"

    async def validate(self, node):
        raise ValueError("cannot validate")


# A node fails alike whether it runs alone in its batch or beside another node.
@pytest.mark.parametrize("make, error", [
    (lambda: NodeDefinition("x", "nothing"), "no executor registered for node_type 'nothing'"),
    (lambda: node("x", valid=False), "invalid configuration for node 'x'"),
    (lambda: NodeDefinition("x", "broken"), "cannot validate"),
    (lambda: node("x", **{"raise": "exploded"}), "exploded"),
    (lambda: NodeDefinition("x", "step", {"sleep": 1.0}, timeout=0), "node 'x' timed out after 0s"),
    (lambda: NodeDefinition("x", "step", {"outcome": "fail", "error": "e"}, retry_policy={"max_retries": 1}), "e"),
])
@pytest.mark.parametrize("alone", [True, False])
async def test_node_failures_in_a_run(step, make, error, alone):
    seen = Events()
    nodes = [make()] + ([] if alone else [node("y")])
    ctx = context()
    result = await WorkflowEngine({"step": step, "broken": Broken()}).execute_workflow(workflow(nodes), ctx,
                                                                                       on_event=seen)
    assert [(c.node_name, c.error) for c in seen if c.event_type == "node.failed"] == [("x", error)]
    assert (result.status, result.nodes_failed, list(result.output)) == (WorkflowStatus.FAILED, 1,
                                                                         [] if alone else ["y"])
    assert ctx.node_outputs["x"].error == error and ctx.extensions["_visits"]["x"] == 1


class Odd:
    """An executor whose execute returns something that is no NodeOutput."""

    node_type = "odd"

    async def validate(self, node):
        return True

    async def execute(self, node, context):
        return {"not": "an output"}


def _projection(chunk):
    return (chunk.event_type, chunk.node_name, chunk.node_status, chunk.output, chunk.error)


# A node's steps are the same whichever path runs them: alone in its batch (run in the run loop's own
# frame), beside another node (a task of its own when it waits), or through execute_node and _run_node.
@pytest.mark.parametrize("make", [
    lambda: node("x"),
    lambda: NodeDefinition("x", "step", {}, retry_policy={"max_retries": 0}),
    lambda: NodeDefinition("x", "step", {"sleep": 0.01}, timeout=5, retry_policy={"max_retries": 0}),
    lambda: NodeDefinition("x", "step", {"outcomes": ["fail", "fail", "ok"]}, retry_policy={"max_retries": 3}),
    lambda: NodeDefinition("x", "step", {"outcome": "fail", "error": ""}, retry_policy={"max_retries": 2}),
    lambda: NodeDefinition("x", "step", {"sleep": 1.0}, timeout=0.01, retry_policy={"max_retries": 1}),
    lambda: NodeDefinition("x", "step", {"outcomes": ["fail", "wait"]}, retry_policy={"max_retries": 3}),
    lambda: node("x", outcome="wait"),
    lambda: node("x", sleep=0.01, outcome="fail"),
    lambda: node("x", **{"raise": "exploded"}),
    lambda: NodeDefinition("x", "step", {"raise": "exploded"}, retry_policy={"max_retries": 1}),
    lambda: NodeDefinition("x", "nothing"),
    lambda: node("x", valid=False),
    lambda: NodeDefinition("x", "broken"),
    lambda: NodeDefinition("x", "step", {}, retry_policy="not a mapping"),
], ids=["ok", "policy of no retries", "time-out kept", "retried to success", "retries spent", "timed out twice",
        "retry then wait", "waits", "fails after a wait", "raises", "raises under retries", "no executor", "invalid",
        "validate raises", "unreadable policy"])
async def test_a_node_runs_alike_on_every_path(make, clock):
    clock.auto_advance(True)

    async def run(beside):
        seen, ctx = Events(), context()
        engine = WorkflowEngine({"step": Step(), "broken": Broken()})
        nodes = [make()] + ([node("y")] if beside else [])
        result = await engine.execute_workflow(workflow(nodes), ctx, on_event=seen)
        out = ctx.node_outputs["x"]
        return ([_projection(c) for c in seen if c.node_name == "x"],
                (out.success, out.error, out.output, out.waiting, out.metadata),
                (result.status, result.nodes_failed, result.error and result.error.message,
                 result.metadata.get("waiting_nodes")))

    alone = await run(False)
    assert alone == await run(True)
    states = {"x": NodeState("x", NodeStatus.RUNNING)}
    out = await WorkflowEngine({"step": Step(), "broken": Broken()})._run_node(make(), context(), states, None)
    assert (out.success, out.error, out.output, out.waiting, out.metadata) == alone[1]
    assert states["x"].status == {True: NodeStatus.COMPLETED}.get(out.success, NodeStatus.WAITING if out.waiting
                                                                   else NodeStatus.FAILED)
    try:
        out = await WorkflowEngine({"step": Step(), "broken": Broken()}).execute_node(make(), context())
    except Exception as e:  # execute_node lets errors of the lookup and validation reach its caller
        assert alone[1][1] == str(e)
    else:
        assert (out.success, out.error, out.output, out.waiting, out.metadata) == alone[1]


async def test_an_output_that_is_no_node_output_reaches_the_caller_on_every_path():
    for nodes in ([NodeDefinition("x", "odd")], [NodeDefinition("x", "odd"), NodeDefinition("y", "odd")]):
        with pytest.raises(AttributeError):
            await WorkflowEngine({"odd": Odd()}).execute_workflow(workflow(nodes), context())


@pytest.mark.parametrize("beside", [False, True])
async def test_cancelling_a_run_cancels_its_running_node(beside):
    entered, unwound = asyncio.Event(), []

    class Slow:
        node_type = "slow"

        async def validate(self, node):
            return True

        async def execute(self, node, context):
            entered.set()
            try:
                await asyncio.sleep(60)
            finally:
                unwound.append(node.name)

    nodes = [NodeDefinition("x", "slow")] + ([node("y")] if beside else [])
    run = asyncio.create_task(WorkflowEngine({"slow": Slow(), "step": Step()}).execute_workflow(workflow(nodes),
                                                                                              context()))
    await entered.wait()
    run.cancel()
    with pytest.raises(asyncio.CancelledError):
        await run
    await asyncio.sleep(0)
    assert unwound == ["x"]


# ---- node execution ----

async def test_missing_executor_and_invalid_configuration(engine):
    out = await engine.execute_node(NodeDefinition("x", "nothing", retry_policy={"max_retries": 3}), context())
    assert (out.success, out.error, out.metadata) == (False, "no executor registered for node_type 'nothing'", {})
    out = await engine.execute_node(node("x", valid=False), context())
    assert out.error == "invalid configuration for node 'x'"


async def test_executor_error_becomes_a_failed_output(engine):
    out = await engine.execute_node(node("x", **{"raise": "exploded"}), context())
    assert (out.success, out.error) == (False, "exploded")


@pytest.mark.parametrize("policy, attempts, events, retries", [
    (None, 1, 0, None), ({}, 1, 0, None), ({"max_retries": 2}, 3, 2, 2), ({"max_retries": "3"}, 4, 3, 3),
    ({"max_retries": 0}, 1, 0, 0), ({"max_retries": -1}, 1, 0, 0), ({"max_retries": 2.9}, 3, 2, 2),
])
async def test_retry_counts(step, policy, attempts, events, retries):
    seen = Events()
    e = WorkflowEngine({"step": step})
    n = NodeDefinition("x", "step", {"outcome": "fail", "error": ""}, retry_policy=policy)
    states = {"x": NodeState("x", NodeStatus.RUNNING)}
    out = await e._run_node(n, context(), states, seen)
    assert len(step.calls) == attempts and len(seen) == events
    assert all(c.error == "node 'x' failed" and c.node_status == NodeStatus.RETRYING for c in seen)
    assert out.metadata.get("retries") == retries
    assert states["x"].status == NodeStatus.FAILED and states["x"].retry_count == (retries or 0)


async def test_backoff_schedule(step, clock):
    clock.auto_advance(True)
    start = clock.monotonic()
    n = NodeDefinition("x", "step", {"outcome": "fail"},
                       retry_policy={"max_retries": 5, "initial_delay_ms": 100, "multiplier": 2.0, "max_delay_ms": 500})
    out = await WorkflowEngine({"step": step}).execute_node(n, context())
    assert len(step.calls) == 6 and out.metadata["retries"] == 5
    assert clock.monotonic() - start == pytest.approx(0.1 + 0.2 + 0.4 + 0.5 + 0.5)


async def test_waiting_ends_retries_and_success_records_zero(step):
    e = WorkflowEngine({"step": step})
    n = NodeDefinition("x", "step", {"outcomes": ["fail", "wait"]}, retry_policy={"max_retries": 3})
    states = {"x": NodeState("x", NodeStatus.RUNNING)}
    out = await e._run_node(n, context(), states, None)
    assert out.waiting and "retries" not in out.metadata and states["x"].status == NodeStatus.WAITING
    ok = await e.execute_node(NodeDefinition("y", "step", retry_policy={"max_retries": 3}), context())
    assert ok.metadata == {"retries": 0}


@pytest.mark.parametrize("timeout, text", [(0, "0"), (0.0, "0.0"), (-1, "-1"), (0.01, "0.01")])
async def test_time_outs(step, timeout, text):
    n = NodeDefinition("x", "step", {"sleep": 1.0}, timeout=timeout)
    out = await WorkflowEngine({"step": step}).execute_node(n, context())
    assert (out.success, out.error) == (False, f"node 'x' timed out after {text}s")


async def test_run_node_records_errors_of_validate():
    class Broken:
        node_type = "broken"

        async def validate(self, node):
            raise ValueError("cannot validate")

    states = {"x": NodeState("x", NodeStatus.RUNNING)}
    out = await WorkflowEngine({"broken": Broken()})._run_node(NodeDefinition("x", "broken"), context(), states, None)
    assert out.error == "cannot validate" and states["x"].error == "cannot validate"
    assert states["x"].status == NodeStatus.FAILED and states["x"].completed_at is not None


@pytest.mark.parametrize("where", ["node", "backoff", "single attempt"])
async def test_cancelling_the_caller_passes_through(step, clock, where):
    config = {"outcome": "fail"} if where == "backoff" else {"sleep": 10.0}
    policy = None if where == "single attempt" else {"max_retries": 3, "initial_delay_ms": 60_000}
    n = NodeDefinition("x", "step", config, retry_policy=policy)
    states = {"x": NodeState("x", NodeStatus.RUNNING)}
    run = asyncio.create_task(WorkflowEngine({"step": step})._run_node(n, context(), states, None))
    await clock.settle()
    if where == "backoff":
        assert clock.sleeping()
    run.cancel()
    with pytest.raises(asyncio.CancelledError):
        await run
    assert states["x"].status == NodeStatus.RUNNING and states["x"].completed_at is None


def test_resolve_writes():
    ctx = context(input={"topic": "t"})
    assert WorkflowEngine._resolve_writes("n", {}, ctx) == ({}, None)
    assert WorkflowEngine._resolve_writes("n", {"a": "$input.topic", "b": 2}, ctx) == ({"a": "t", "b": 2}, None)
    resolved, failure = WorkflowEngine._resolve_writes("n", "text", ctx)
    assert resolved is None and failure.error == "config['writes'] must be a dict, got str"
    _, failure = WorkflowEngine._resolve_writes("n", {"a": "$input.nope"}, ctx)
    assert failure.error.endswith("'nope'") and failure.node_name == "n"


async def test_a_cycle_that_never_suspends_gives_the_loop_a_pass():
    """A self-loop whose node never suspends still lets other tasks run, so a cancel lands mid-cycle."""

    class Spin:
        node_type = "spin"

        async def validate(self, node):
            return True

        async def execute(self, node, context):
            return NodeOutput(node.name, True, {})

    engine = WorkflowEngine({"spin": Spin()})
    wf = workflow([NodeDefinition("s", "spin", max_visits=200_000)], [edge("s", "s")])
    control, ctx = WorkflowControl(), context()
    run = asyncio.ensure_future(engine.execute_workflow(wf, ctx, control))
    await asyncio.sleep(0)
    while not ctx.extensions.get("_visits"):
        await asyncio.sleep(0)
    control.cancel()
    result = await run
    assert result.status == WorkflowStatus.CANCELLED and 0 < ctx.extensions["_visits"]["s"] < 200_000


# ---- a definition changed between runs ----

def _chain():
    return workflow([node("a"), node("b"), node("c")], [edge("a", "b"), edge("b", "c")])


class Other(Step):
    async def execute(self, node, context):
        return NodeOutput(node.name, True, {"value": "other " + node.name})


def _add_node(wf, engine):
    wf.nodes.append(node("d"))
    wf.edges.append(edge("c", "d"))


def _remove_edge(wf, engine):
    wf.edges.pop()


def _replace_lists(wf, engine):
    wf.nodes = [node("a"), node("c")]
    wf.edges = [edge("a", "c")]


def _rename_node(wf, engine):
    wf.nodes[1].name = "x"  # the edge into it still names "b": "x" becomes an entry node, "c" is cut off


def _retarget_edge(wf, engine):
    wf.edges[0].target = "c"  # a -> c and b -> c: b is an entry node now


def _swap_nodes(wf, engine):
    wf.nodes[0], wf.nodes[2] = wf.nodes[2], wf.nodes[0]


def _duplicate_name(wf, engine):
    wf.nodes.append(node("b", value="later"))  # the later declaration of a name wins


def _live_fields(wf, engine):
    wf.nodes[2].node_type = "missing"
    wf.nodes[1].config["writes"] = {"seen": "$input.topic"}


def _replace_executor(wf, engine):
    engine.register_executor(Other())


@pytest.mark.parametrize("change", [_add_node, _remove_edge, _replace_lists, _rename_node, _retarget_edge,
                                    _swap_nodes, _duplicate_name, _live_fields, _replace_executor])
async def test_a_definition_changed_after_a_run_runs_as_a_fresh_one(change):
    """The engine keeps what it derives from a definition between runs; a run after a change must see
    the definition as it is then, exactly as a run of a freshly built equal definition does."""
    engine = WorkflowEngine({"step": Step()})
    wf = _chain()
    await engine.execute_workflow(wf, context())
    change(wf, engine)
    fresh, fresh_engine = WorkflowDefinition.from_dict(wf.to_dict()), WorkflowEngine(dict(engine._node_executors))

    async def run(engine, definition):
        seen, ctx = Events(), context(input={"topic": "t"})
        result = await engine.execute_workflow(definition, ctx, on_event=seen)
        return (result.status, result.output, result.nodes_executed, result.nodes_failed, result.nodes_skipped,
                seen.types(), ctx.channels, ctx.extensions["_visits"])

    expected = await run(fresh_engine, fresh)
    assert await run(engine, wf) == expected
    assert await run(engine, wf) == expected  # and again, from what the changed run kept


async def test_a_definition_that_refers_to_itself_is_collected(engine):
    import gc
    import weakref

    class Marker:
        pass

    wf, marker = _chain(), Marker()
    wf.nodes[0].config.update(owner=wf, marker=marker)  # a cycle through what the engine keeps on wf
    await engine.execute_workflow(wf, context())
    gone = weakref.ref(marker)
    del wf, marker
    gc.collect()
    assert gone() is None


async def test_a_copied_definition_runs_its_own_graph(engine):
    import copy

    wf = _chain()
    await engine.execute_workflow(wf, context())
    twin = copy.copy(wf)
    twin.edges = [edge("a", "b"), edge("x", "c")]  # c is reached from no node
    assert (await engine.execute_workflow(twin, context())).nodes_skipped == 1
    assert (await engine.execute_workflow(wf, context())).nodes_executed == 3
