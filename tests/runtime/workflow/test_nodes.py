import asyncio

import pytest

import quarlo.runtime.workflow.nodes as nodes
from quarlo.runtime.workflow.contracts import (
    EdgeDefinition, NodeDefinition, NodeOutput, WorkflowContext, WorkflowDefinition, WorkflowStatus,
)
from quarlo.runtime.workflow.engine import WorkflowEngine
from quarlo.runtime.workflow.interfaces import WorkflowNodeInterface
from quarlo.runtime.workflow.nodes import DecisionNode, HumanApprovalNode, fail, resolve, scope
from quarlo.runtime.workflow.nodes.common import MissingKeyError
from quarlo.runtime.workflow.nodes.map import MapNode
from quarlo.runtime.workflow.nodes.subworkflow import SubworkflowNode
from quarlo.runtime.workflow.registry import InMemoryWorkflowRegistry


def ctx(**kw):
    base = dict(workflow_id="run", workflow_name="wf", input={"topic": {"k": 1}, "a.b": 2, "x": "$input.topic"},
                variables={"v": 3}, channels={"c": [1]},
                node_outputs={"n": NodeOutput("n", False, {"key": "val", "k.x": 5, "": "empty"})})
    base.update(kw)
    return WorkflowContext(**base)


# ---- helpers ----

@pytest.mark.parametrize("value, expected", [
    ("$input.topic", {"k": 1}), ("$input.a.b", 2), ("$var.v", 3), ("$state.c", [1]), ("$channels.c", [1]),
    ("$nodes.n.key", "val"), ("$nodes.n.k.x", 5), ("$nodes.n", "empty"), ("$input.x", "$input.topic"),
    ("$inputs.topic", "$inputs.topic"), ("$input", "$input"), ("see $input.topic", "see $input.topic"),
    (5, 5), (None, None),
    ({"$input.topic": ["$var.v", {"deep": "$state.c"}]}, {"$input.topic": [3, {"deep": [1]}]}),
])
def test_resolve(value, expected):
    c = ctx()
    assert resolve(value, c) == expected
    if isinstance(value, (dict, list)):
        assert resolve(value, c) is not value


def test_resolve_returns_stored_objects():
    c = ctx()
    assert resolve("$input.topic", c) is c.input["topic"]


@pytest.mark.parametrize("ref, key", [
    ("$input.topic ", "topic "), ("$nodes.ghost.key", "ghost"), ("$nodes.n.nope", "nope"), ("$var.zz", "zz"),
    ({"a": ["$state.missing"]}, "missing"),
])
def test_resolve_missing(ref, key):
    with pytest.raises(MissingKeyError) as err:
        resolve(ref, ctx())
    assert MissingKeyError is KeyError and err.value.args == (key,) and str(err.value) == repr(key)


def test_fail_and_scope():
    out = fail(NodeDefinition("n", "t"), "bad")
    assert (out.node_name, out.success, out.error, out.output, out.waiting) == ("n", False, "bad", {}, False)
    c = ctx(input={"a": 1, "b": 2}, variables={"b": 3})
    assert scope(c) == {"a": 1, "b": 3}


def test_package_exports():
    assert nodes.__all__ == ["AgentNode", "ToolNode", "MemoryNode", "KnowledgeNode", "PromptNode", "ModelNode",
                             "DecisionNode", "HumanApprovalNode", "resolve", "fail", "scope"]
    for cls in (nodes.AgentNode, nodes.ToolNode, DecisionNode, HumanApprovalNode, MapNode, SubworkflowNode):
        assert issubclass(cls, WorkflowNodeInterface)


# ---- decision ----

@pytest.mark.parametrize("condition, kw, decision", [
    ("approved", {"input": {"approved": True}}, True),
    ("approved", {"input": {"approved": 0}}, False),
    ("status == done", {"channels": {"status": "pending"},
                        "node_outputs": {"p": NodeOutput("p", True, {"status": "done"})}}, True),
    ("status == 'done'", {"input": {"status": "done"}}, True),
    ("flag == true", {"input": {"flag": True}}, False),
    ("flag == True", {"input": {"flag": True}}, True),
    ("ghost == None", {}, True),
    ("score == 2", {"node_outputs": {"a": NodeOutput("a", True, {"score": 1}),
                                     "b": NodeOutput("b", True, {"score": 2})}}, True),
    ("", {}, False),
])
async def test_decision(condition, kw, decision):
    c = ctx(**{"input": {}, "variables": {}, "channels": {}, "node_outputs": {}, **kw})
    out = await DecisionNode().execute(NodeDefinition("d", "decision", {"condition": condition}), c)
    assert out.success and out.output == {"decision": decision, "condition": condition}


async def test_decision_config_errors():
    d = DecisionNode()
    out = await d.execute(NodeDefinition("d", "decision"), ctx())
    assert out.error == "missing 'condition' in config" and out.output == {}
    assert await d.validate(NodeDefinition("d", "decision", {"condition": ""})) is False
    assert await d.validate(NodeDefinition("d", "decision", {"condition": "x"})) is True
    assert d.node_type == "decision"
    with pytest.raises(TypeError):
        await d.execute(NodeDefinition("d", "decision", {"condition": 5}), ctx())


# ---- human approval ----

@pytest.mark.parametrize("config, input, variables, outcome", [
    ({}, {}, {}, "pending"), ({}, {"approved": True}, {}, "approved"), ({}, {"approved": False}, {}, "rejected"),
    ({}, {"approved": None}, {}, "rejected"), ({}, {"approved": "no"}, {}, "approved"),
    ({}, {"approved": ""}, {}, "rejected"), ({"approval_key": "ok"}, {"approved": True}, {}, "pending"),
    ({}, {"approved": True}, {"approved": False}, "rejected"),
])
async def test_human_approval(config, input, variables, outcome):
    c = ctx(input=input, variables=variables, channels={"approved": True}, node_outputs={})
    out = await HumanApprovalNode().execute(NodeDefinition("h", "human_approval", config), c)
    key = config.get("approval_key", "approved")
    if outcome == "pending":
        assert (out.success, out.waiting, out.output) == (False, True, {"approved": None, "status": "pending"})
        assert out.error == f"approval '{key}' not provided"
    elif outcome == "approved":
        assert (out.success, out.waiting, out.output, out.error) == (True, False, {"approved": True}, None)
    else:
        assert (out.success, out.output, out.error) == (False, {"approved": False}, f"approval '{key}' was rejected")
    assert await HumanApprovalNode().validate(NodeDefinition("h", "human_approval", {"x": 1})) is True


# ---- map ----

class Echo:
    node_type = "echo"

    def __init__(self):
        self.active = 0
        self.peak = 0
        self.order = []

    async def validate(self, node):
        return True

    async def execute(self, node, context):
        self.active += 1
        self.peak = max(self.peak, self.active)
        item = context.input["item"]
        for _ in range(5 - item if isinstance(item, int) and item < 5 else 0):  # the first item ends last
            await asyncio.sleep(0)
        self.active -= 1
        self.order.append(item)
        if item == "bad":
            return NodeOutput(node.name, False, error=f"bad item {node.config.get('tag')}")
        if item == "boom":
            raise RuntimeError("exploded")
        return NodeOutput(node.name, True, {"item": item, "name": node.name})


@pytest.fixture
def echo():
    return Echo()


@pytest.fixture
def engine(echo):
    e = WorkflowEngine({"echo": echo})
    e.register_executor(MapNode(e))
    return e


def map_node(**config):
    return NodeDefinition("m", "map", config)


@pytest.mark.parametrize("limit, peak", [(None, 4), (0, 4), (1, 1), (2, 2)])
async def test_map_runs_in_order_with_cap(engine, echo, limit, peak):
    config = {"over": "$input.items", "body": {"node_type": "echo"}}
    if limit is not None:
        config["max_concurrency"] = limit
    out = await MapNode(engine).execute(map_node(**config), ctx(input={"items": [1, 2, 3, 4]}))
    assert out.success and out.output["count"] == 4
    assert [r["item"] for r in out.output["results"]] == [1, 2, 3, 4]
    assert out.output["results"][0]["name"] == "m:body" and echo.peak == peak
    if limit == 1:
        assert echo.order == [1, 2, 3, 4]


@pytest.mark.parametrize("config, error", [
    ({"over": [1]}, "map node needs 'over' and 'body' in config"),
    ({"over": "$input.nope", "body": {}}, "unresolved '$' reference in 'over': 'nope'"),
    ({"over": {"a": 1}, "body": {}}, "'over' did not resolve to a list"),
    ({"over": ["ok", "bad", "boom"], "body": {"node_type": "echo", "config": {"tag": 1}}}, "bad item 1"),
    ({"over": ["boom"], "body": {"node_type": "echo"}}, "exploded"),
    ({"over": [1], "body": {"node_type": "nothing"}}, "no executor registered for node_type 'nothing'"),
])
async def test_map_failures(engine, config, error):
    out = await MapNode(engine).execute(map_node(**config), ctx())
    assert (out.success, out.error, out.output) == (False, error, {})


@pytest.mark.parametrize("config, valid", [
    ({"over": [1], "body": {"node_type": "echo"}}, True), ({"over": [], "body": {"node_type": "echo"}}, False),
    ({"over": [1], "body": {}}, False), ({"over": [1], "body": "echo"}, False),
    ({"over": [1], "body": {"subworkflow": "w"}, "max_concurrency": 1}, True),
    ({"over": [1], "body": {"subworkflow": "w"}, "max_concurrency": True}, False),
    ({"over": [1], "body": {"subworkflow": "w"}, "max_concurrency": 2.5}, False),
    ({"over": [1], "body": {"subworkflow": "w"}, "max_concurrency": "3"}, False),
    ({"over": [1], "body": {"subworkflow": "w"}, "max_concurrency": None}, False),
])
async def test_map_validate(engine, config, valid):
    assert await MapNode(engine).validate(map_node(**config)) is valid


async def test_map_empty_list_and_element_contexts(engine):
    out = await MapNode(engine).execute(map_node(over=[], body="not even a dict"), ctx())
    assert out.output == {"results": [], "count": 0}
    parent = ctx(input={"item": "parent", "items": ["x"]})
    out = await MapNode(engine).execute(map_node(over="$input.items", body={"node_type": "echo"}), parent)
    assert out.output["results"] == [{"item": "x", "name": "m:body"}] and parent.input["item"] == "parent"


async def test_cancelling_a_map_cancels_its_elements(engine):
    started, cancelled = [], []

    class Hang:
        node_type = "hang"

        async def validate(self, node):
            return True

        async def execute(self, node, context):
            started.append(context.input["item"])
            try:
                await asyncio.sleep(60)
            except asyncio.CancelledError:
                cancelled.append(context.input["item"])
                raise

    engine.register_executor(Hang())
    run = asyncio.create_task(MapNode(engine).execute(map_node(over=[1, 2, 3], body={"node_type": "hang"}), ctx()))
    for _ in range(5):
        await asyncio.sleep(0)
    run.cancel()
    with pytest.raises(asyncio.CancelledError):
        await run
    assert sorted(started) == [1, 2, 3] and sorted(cancelled) == [1, 2, 3]


# ---- sub-workflows ----

def child_definition(name="child", fail=False):
    body = {"node_type": "echo"}
    return WorkflowDefinition(name, "1", "", [NodeDefinition("e", "map", {"over": ["bad" if fail else 1],
                                                                         "body": body})], [])


@pytest.fixture
def registry():
    return InMemoryWorkflowRegistry()


@pytest.fixture
def sub(engine, registry):
    node = SubworkflowNode(engine, registry)
    engine.register_executor(node)
    return node


async def test_subworkflow_by_name_and_inline(engine, registry, sub):
    await registry.register(child_definition())
    parent = ctx(extensions={"keep": 1})
    out = await sub.execute(NodeDefinition("s", "subworkflow", {"workflow": "child", "input": {"q": "$var.v"}}),
                            parent)
    assert out.success and out.output["status"] == "completed" and out.error is None
    assert out.output["output"]["e"]["count"] == 1 and parent.extensions == {"keep": 1}
    inline = child_definition("inline").to_dict()
    out = await sub.execute(NodeDefinition("s", "subworkflow", {"definition": inline, "workflow": "nope"}), ctx())
    assert out.success


@pytest.mark.parametrize("config, extensions, error", [
    ({"workflow": "child"}, {"_subworkflow_depth": 10}, "subworkflow depth exceeded (max 10)"),
    ({"workflow": "nope"}, {}, "subworkflow not found (config 'workflow'/'definition')"),
    ({"workflow": "child", "input": "$input.missing"}, {}, "unresolved '$' reference in 'input': 'missing'"),
    ({"workflow": "failing"}, {}, "bad item None"),
])
async def test_subworkflow_failures(registry, sub, config, extensions, error):
    await registry.register(child_definition())
    await registry.register(child_definition("failing", fail=True))
    out = await sub.execute(NodeDefinition("s", "subworkflow", config), ctx(extensions=extensions))
    assert (out.success, out.error) == (False, error)


async def test_subworkflow_depth_and_child_id(engine, registry):
    seen = []

    class Spy:
        node_type = "spy"

        async def validate(self, node):
            return True

        async def execute(self, node, context):
            seen.append(context)
            return NodeOutput(node.name, True)

    engine.register_executor(Spy())
    node = SubworkflowNode(engine, registry, max_depth=2)
    await registry.register(WorkflowDefinition("spy", "1", "", [NodeDefinition("x", "spy")], []))
    out = await node.execute(NodeDefinition("s", "subworkflow", {"workflow": "spy"}),
                             ctx(extensions={"_subworkflow_depth": 1}))
    assert out.success and seen[0].extensions["_subworkflow_depth"] == 2
    assert seen[0].workflow_id.startswith("run:s:") and len(seen[0].workflow_id) == len("run:s:") + 6
    assert (await node.execute(NodeDefinition("s", "subworkflow", {"workflow": "spy"}),
                               ctx(extensions={"_subworkflow_depth": 2}))).error == "subworkflow depth exceeded (max 2)"
    assert not await node.validate(NodeDefinition("s", "subworkflow", {"definition": {}}))


async def test_waiting_child_fails_the_node(engine, registry, sub):
    engine.register_executor(HumanApprovalNode())
    await registry.register(WorkflowDefinition("wait", "1", "", [NodeDefinition("h", "human_approval")], []))
    out = await sub.execute(NodeDefinition("s", "subworkflow", {"workflow": "wait"}), ctx())
    assert (out.success, out.error, out.output["status"], out.waiting) == (False, "subworkflow status: waiting",
                                                                            "waiting", False)
