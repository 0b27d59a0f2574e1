import copy
import pickle

import pytest

from quarlo.runtime.workflow.contracts import (EdgeDefinition, NodeDefinition, NodeOutput, NodeState, NodeStatus,
                                               NodeUsage, WorkflowChunk, WorkflowContext, WorkflowDefinition,
                                               WorkflowDescriptor, WorkflowError, WorkflowInstance, WorkflowRequest,
                                               WorkflowResult, WorkflowStatus, WorkflowUsage)


class AppObject:
    """An application value that the records must keep as it is."""


def full_workflow():
    obj = AppObject()
    return WorkflowDefinition(
        "wf", "2.1", "two steps",
        [NodeDefinition("a", "tool", {"writes": {"log": "x"}, "obj": obj}, 1.5, {"max_retries": 2}, {"undo": "b"},
                        [], 3, {"m": [1, 2]}),
         NodeDefinition("b", "decision")],
        [EdgeDefinition("a", "b", "condition", "status == 'ok'", {"k": None}, {"e": 1})],
        {"type": "object"}, None, {"v": 1}, ["t1"], "ops", False, 4, {"log": "append"}, {"log": []}, 10, {"o": obj})


def test_node_with_name_and_type_writes_all_nine_keys():
    d = NodeDefinition("n", "tool").to_dict()
    assert list(d) == ["name", "node_type", "config", "timeout", "retry_policy", "compensation", "dependencies",
                       "max_visits", "metadata"]
    assert d == {"name": "n", "node_type": "tool", "config": {}, "timeout": None, "retry_policy": None,
                 "compensation": None, "dependencies": [], "max_visits": 1, "metadata": {}}


def test_key_orders_of_edge_and_workflow():
    assert list(EdgeDefinition("a", "b").to_dict()) == ["source", "target", "edge_type", "condition", "config",
                                                        "metadata"]
    d = full_workflow().to_dict()
    assert list(d) == ["name", "version", "description", "nodes", "edges", "input_schema", "output_schema",
                       "variables", "tags", "category", "enabled", "max_concurrency", "channels", "channel_defaults",
                       "max_total_visits", "metadata"]
    assert [n["name"] for n in d["nodes"]] == ["a", "b"] and d["edges"][0]["condition"] == "status == 'ok'"


@pytest.mark.parametrize("record", [
    NodeDefinition("n", "tool"),
    NodeDefinition("n", "agent", {"a": {"b": [1, None, True]}}, 2.0, {"max_retries": 1}, {"c": 1}, ["x"], None,
                   {"m": 1}),
    EdgeDefinition("a", "b"),
    EdgeDefinition("a", "a", "failure", None, {"c": 1}, {"m": "é\ud800"}),
    WorkflowDefinition("empty", "1", "", [], []),
    full_workflow(),
], ids=["node-min", "node-full", "edge-min", "edge-full", "workflow-min", "workflow-full"])
def test_round_trip(record):
    back = type(record).from_dict(record.to_dict())
    assert back == record and type(back) is type(record)
    assert back.to_dict() == record.to_dict()


def test_values_are_kept_as_they_are():
    wf = full_workflow()
    back = WorkflowDefinition.from_dict(wf.to_dict())
    assert back.metadata["o"] is wf.metadata["o"]
    assert back.nodes[0].config["obj"] is wf.nodes[0].config["obj"]


def test_node_read_from_name_and_type_equals_constructed():
    assert NodeDefinition.from_dict({"name": "n", "node_type": "t"}) == NodeDefinition("n", "t")


@pytest.mark.parametrize("data, key", [
    ({}, "name"),
    ({"node_type": "t"}, "name"),
    ({"name": "n"}, "node_type"),
])
def test_node_missing_key(data, key):
    with pytest.raises(KeyError) as info:
        NodeDefinition.from_dict(data)
    assert type(info.value) is KeyError and info.value.args == (key,)


@pytest.mark.parametrize("data, key", [({"target": "b"}, "source"), ({"source": "a"}, "target")])
def test_edge_missing_key(data, key):
    with pytest.raises(KeyError) as info:
        EdgeDefinition.from_dict(data)
    assert info.value.args == (key,)


def test_missing_key_inside_a_node_surfaces_unwrapped_and_nodes_come_before_edges():
    data = {"name": "w", "nodes": [{"name": "a", "node_type": "t"}, {"node_type": "t"}], "edges": [{}]}
    snapshot = copy.deepcopy(data)
    with pytest.raises(KeyError) as info:
        WorkflowDefinition.from_dict(data)
    assert type(info.value) is KeyError and info.value.args == ("name",)
    assert data == snapshot
    with pytest.raises(KeyError) as info:
        WorkflowDefinition.from_dict({"nodes": []})
    assert info.value.args == ("name",)


@pytest.mark.parametrize("key", ["max_visits", "edge_type", "version", "description", "enabled"])
def test_present_none_stays_none(key):
    if key == "max_visits":
        assert NodeDefinition.from_dict({"name": "n", "node_type": "t", key: None}).max_visits is None
    elif key == "edge_type":
        assert EdgeDefinition.from_dict({"source": "a", "target": "b", key: None}).edge_type is None
    else:
        assert getattr(WorkflowDefinition.from_dict({"name": "w", key: None}), key) is None


@pytest.mark.parametrize("empty", [None, False, 0, 0.0, "", [], {}])
def test_empty_like_config_gives_fresh_map(empty):
    a = NodeDefinition.from_dict({"name": "a", "node_type": "t", "config": empty, "dependencies": empty})
    b = NodeDefinition.from_dict({"name": "b", "node_type": "t", "config": empty})
    assert a.config == {} and a.dependencies == [] and a.config is not b.config


def test_list_fields_are_copied_and_maps_taken():
    deps = ["x", "y"]
    cfg = {"k": 1}
    n = NodeDefinition.from_dict({"name": "n", "node_type": "t", "dependencies": deps, "config": cfg})
    assert n.dependencies == deps and n.dependencies is not deps
    tags = ("a", "b")
    assert WorkflowDefinition.from_dict({"name": "w", "tags": tags}).tags == ["a", "b"]


def test_workflow_from_name_only():
    wf = WorkflowDefinition.from_dict({"name": "w"})
    assert (wf.version, wf.description, wf.nodes, wf.edges, wf.enabled, wf.tags) == ("1.0.0", "", [], [], True, [])
    assert (wf.input_schema, wf.output_schema, wf.category, wf.max_concurrency, wf.max_total_visits) == (None,) * 5
    assert wf.to_dict()["channels"] == {} and wf.variables == {}


@pytest.mark.parametrize("data", [
    {"name": "w", "nodes": None},
    {"name": "w", "nodes": 3},
    {"name": "w", "edges": True},
    {"name": "w", "nodes": ["not a map"]},
    {"name": "w", "edges": [["source", "a"]]},
])
def test_bad_shapes_are_type_errors(data):
    with pytest.raises(TypeError):
        WorkflowDefinition.from_dict(data)


@pytest.mark.parametrize("cls", [NodeDefinition, EdgeDefinition, WorkflowDefinition])
@pytest.mark.parametrize("data", [None, "name", [("name", "x")], 3])
def test_data_must_be_a_map(cls, data):
    with pytest.raises(TypeError, match="dict"):
        cls.from_dict(data)


def test_unknown_keys_are_ignored_and_free_form_keys_pass_through():
    data = {"name": "w", "extra": 1,
            "nodes": [{"name": "a", "node_type": "nope", "zzz": 2, "config": {"zzz": 3}}],
            "edges": [{"source": "a", "target": "missing", "edge_type": "unknown", "yyy": 4},
                      {"source": "a", "target": "a"}]}
    d = WorkflowDefinition.from_dict(data).to_dict()
    assert "extra" not in d and "zzz" not in d["nodes"][0] and "yyy" not in d["edges"][0]
    assert d["nodes"][0]["config"] == {"zzz": 3} and d["edges"][1]["target"] == "a"


def test_from_dict_builds_the_subclass_it_is_called_on():
    class MyNode(NodeDefinition):
        pass

    n = MyNode.from_dict({"name": "n", "node_type": "t"})
    assert type(n) is MyNode


def test_workflow_constructor_requires_five_fields():
    with pytest.raises(TypeError, match="missing"):
        WorkflowDefinition("w", "1", "d", [])


@pytest.mark.parametrize("cls, required", [
    (WorkflowResult, 11), (WorkflowDescriptor, 9), (WorkflowInstance, 5), (WorkflowContext, 3), (NodeState, 2),
    (NodeOutput, 2), (WorkflowError, 2), (WorkflowRequest, 1), (WorkflowChunk, 2), (NodeUsage, 0),
    (WorkflowUsage, 0),
])
def test_required_fields(cls, required):
    args = [f"v{i}" for i in range(required)]
    cls(*args)
    if required:
        with pytest.raises(TypeError, match="missing 1 required"):
            cls(*args[:-1])


def test_defaults_and_fresh_maps():
    r = WorkflowRequest("w")
    assert (r.workflow_version, r.input, r.user_id, r.session_id, r.tenant_id, r.timeout, r.checkpoint_interval,
            r.metadata) == (None, {}, None, None, None, 600.0, 30.0, None)
    c = WorkflowChunk("e", "id")
    assert (c.node_name, c.status, c.node_status, c.output, c.error, c.timestamp) == (None,) * 5 + (0.0,)
    a, b = NodeOutput("n", True), NodeOutput("n", True)
    a.metadata["k"] = 1
    assert b.metadata == {} and a.output is not b.output
    x, y = WorkflowInstance("i", "w", "1", WorkflowStatus.RUNNING, {}), WorkflowInstance("i", "w", "1", "running", {})
    for f in ("output", "node_states", "channels", "visits", "metadata"):
        assert getattr(x, f) == {} and getattr(x, f) is not getattr(y, f)
    u = WorkflowUsage()
    assert (u.total_nodes_executed, u.total_duration_ms, u.total_tokens, u.total_cost, u.node_usage) == (0, 0.0, 0,
                                                                                                       0.0, {})
    assert (NodeUsage().tokens, NodeUsage().cost, NodeUsage().duration_ms) == (0, 0.0, 0.0)
    s = NodeState("n", NodeStatus.PENDING)
    assert (s.output, s.started_at, s.completed_at, s.retry_count, s.error) == (None, None, None, 0, None)
    e = WorkflowError("C", "m")
    assert e.node_name is None and e.details == {}
    ctx = WorkflowContext("id", "w", {})
    assert ctx.extensions == {} and ctx.node_outputs == {} and ctx.user_id is None


@pytest.mark.parametrize("make, field", [
    (lambda: WorkflowContext("id", "w", {}), "variables"), (lambda: WorkflowContext("id", "w", {}), "channels"),
    (lambda: WorkflowContext("id", "w", {}), "node_outputs"), (lambda: WorkflowContext("id", "w", {}), "extensions"),
    (WorkflowUsage, "node_usage"), (lambda: WorkflowError("C", "m"), "details"),
])
def test_default_maps_are_kept_once_read_and_copy_alike(make, field):
    a, b = make(), make()
    assert a == b and copy.deepcopy(a) == a and pickle.loads(pickle.dumps(a)) == a
    getattr(a, field)["k"] = 1
    assert getattr(a, field) == {"k": 1} and getattr(b, field) == {} and a != b
    assert getattr(copy.deepcopy(a), field) == {"k": 1} and getattr(pickle.loads(pickle.dumps(a)), field) == {"k": 1}
    given = {"g": 2}
    setattr(b, field, given)
    assert getattr(b, field) is given


def test_equality_repr_and_mutation():
    a, b = NodeOutput("n", True, {"x": 1}), NodeOutput("n", True, {"x": 1})
    assert a == b
    b.error = "boom"
    assert a != b
    assert repr(a).startswith("NodeOutput(node_name='n', success=True, output={'x': 1}")
    with pytest.raises(TypeError):
        hash(a)


def test_statuses():
    assert WorkflowStatus("archived") is WorkflowStatus.ARCHIVED
    with pytest.raises(ValueError):
        WorkflowStatus("ARCHIVED")
    assert WorkflowStatus.COMPLETED == "completed" and str(WorkflowStatus.COMPLETED) == "completed"
    assert [s.value for s in WorkflowStatus] == ["created", "queued", "running", "waiting", "paused", "checkpointed",
                                                 "completed", "failed", "cancelled", "archived"]
    assert [s.value for s in NodeStatus] == ["pending", "running", "completed", "failed", "skipped", "waiting",
                                             "retrying"]
    for v in ("queued", "paused", "checkpointed", "cancelled", "archived"):
        with pytest.raises(ValueError):
            NodeStatus(v)
    for v in ("pending", "skipped", "retrying"):
        with pytest.raises(ValueError):
            WorkflowStatus(v)


async def test_dependencies_are_accepted_until_a_run_starts_as_the_docstring_says():
    from quarlo.runtime.workflow.runtime import WorkflowRuntime

    assert "UNSUPPORTED_DEPENDENCIES" in NodeDefinition.__doc__ and "only when it starts" in NodeDefinition.__doc__
    flow = WorkflowDefinition.from_dict({"name": "d", "nodes": [
        {"name": "a", "node_type": "decision"}, {"name": "b", "node_type": "decision", "dependencies": ["a"]}],
        "edges": []})
    runtime = WorkflowRuntime()
    await runtime.register_workflow(flow)
    result = await runtime.execute(WorkflowRequest("d"))
    assert result.status == WorkflowStatus.FAILED and result.error.code == "UNSUPPORTED_DEPENDENCIES"
    assert result.nodes_executed == 0
