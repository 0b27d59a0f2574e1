"""The integer bounds of the workflow surface at the top of a 64-bit count and past it work as the largest bound,
and a NaN duration (a node's time-out, its retry delays, a run's time-out) is refused, naming it."""
import math

import pytest

from quarlo.runtime.workflow.contracts import (EdgeDefinition, NodeDefinition, NodeOutput, WorkflowContext,
                                               WorkflowDefinition, WorkflowRequest, WorkflowStatus)
from quarlo.runtime.workflow.engine import WorkflowEngine
from quarlo.runtime.workflow.nodes.map import MapNode
from quarlo.runtime.workflow.nodes.subworkflow import SubworkflowNode
from quarlo.runtime.workflow.registry import InMemoryWorkflowRegistry
from quarlo.runtime.workflow.runtime import WorkflowRuntime


class Flaky:
    """Fails its first run, then succeeds; counts its runs."""

    node_type = "flaky"

    def __init__(self):
        self.runs = 0

    async def validate(self, node):
        return True

    async def execute(self, node, context):
        self.runs += 1
        if self.runs == 1:
            return NodeOutput(node.name, False, error="first run fails")
        return NodeOutput(node.name, True, {"runs": self.runs})


async def run(bound_at, bound):
    """Runs a -> b (a retried once) with `bound` set where `bound_at` says; the result and the executor."""
    flaky = Flaky()
    registry = InMemoryWorkflowRegistry()
    engine = WorkflowEngine({"flaky": flaky}, max_concurrency=bound if bound_at == "engine max_concurrency" else None)
    node_kw, flow_kw, request_kw = {"retry_policy": {"max_retries": 1}}, {}, {}
    b = NodeDefinition("b", "flaky")
    if bound_at == "max_retries":
        node_kw["retry_policy"] = {"max_retries": bound}
    elif bound_at == "retry delays":
        node_kw["retry_policy"] = {"max_retries": 1, "initial_delay_ms": bound, "max_delay_ms": 0}
    elif bound_at in ("timeout", "max_visits"):
        node_kw[bound_at] = bound
    elif bound_at in ("max_concurrency", "max_total_visits"):
        flow_kw[bound_at] = bound
    elif bound_at == "request timeout":
        request_kw["timeout"] = bound
    elif bound_at == "map max_concurrency":
        b = NodeDefinition("b", "map", {"over": [1, 2], "body": {"node_type": "flaky"}, "max_concurrency": bound})
    elif bound_at == "subworkflow max_depth":
        engine.register_executor(SubworkflowNode(engine, registry, max_depth=bound))
        await registry.register(WorkflowDefinition("child", "1", "", [NodeDefinition("c", "flaky")], []))
        b = NodeDefinition("b", "subworkflow", {"workflow": "child"})
    engine.register_executor(MapNode(engine))
    rt = WorkflowRuntime(registry=registry, engine=engine)
    await rt.register_workflow(WorkflowDefinition("wf", "1", "", [NodeDefinition("a", "flaky", **node_kw), b],
                                                  [EdgeDefinition("a", "b")], **flow_kw))
    return await rt.execute(WorkflowRequest("wf", **request_kw)), flaky


@pytest.mark.parametrize("bound", [2**63 - 1, 2**64], ids=["2**63-1", "2**64"])
@pytest.mark.parametrize("bound_at", [
    "max_retries", "retry delays", "timeout", "max_visits", "max_concurrency", "engine max_concurrency",
    "max_total_visits", "request timeout", "map max_concurrency", "subworkflow max_depth",
])
async def test_a_bound_at_the_top_of_a_count_or_past_it_is_the_largest_bound(bound_at, bound):
    result, flaky = await run(bound_at, bound)
    assert result.status == WorkflowStatus.COMPLETED, (result.error, result.output)
    assert flaky.runs >= 3 and result.output["a"] == {"runs": 2}


@pytest.mark.parametrize("make, message", [
    (lambda: NodeDefinition("a", "x", timeout=math.nan),
     r"^NodeDefinition.timeout must be a number of seconds \(0 or less times out at once\) or None \(no time-out\), "
     r"not nan$"),
    (lambda: NodeDefinition("a", "x", timeout="nan"), r"^NodeDefinition.timeout .* not 'nan'$"),
    (lambda: NodeDefinition("a", "x", retry_policy={"initial_delay_ms": math.nan}),
     r"^NodeDefinition.retry_policy\['initial_delay_ms'\] must be a number of milliseconds, not nan$"),
    (lambda: NodeDefinition("a", "x", retry_policy={"max_delay_ms": math.nan}),
     r"^NodeDefinition.retry_policy\['max_delay_ms'\] must be a number of milliseconds, not nan$"),
    (lambda: NodeDefinition("a", "x", retry_policy={"multiplier": math.nan}),
     r"^NodeDefinition.retry_policy\['multiplier'\] must be a number, not nan$"),
    (lambda: NodeDefinition.from_dict({"name": "a", "node_type": "x", "timeout": math.nan}),
     r"^NodeDefinition.timeout "),
    (lambda: WorkflowRequest("wf", timeout=math.nan),
     r"^WorkflowRequest.timeout must be a number of seconds \(0, less or None: no limit\), not nan$"),
    (lambda: WorkflowRequest("wf", checkpoint_interval=math.nan),
     r"^WorkflowRequest.checkpoint_interval must be a number of seconds, not nan$"),
])
def test_a_nan_duration_is_refused_where_it_enters(make, message):
    with pytest.raises(ValueError, match=message):
        make()


@pytest.mark.parametrize("field, value, message", [
    ("timeout", math.nan, "timeout of node 'a' must be a number of seconds"),
    ("retry_policy", {"max_retries": 1, "initial_delay_ms": "nan"},
     "retry_policy['initial_delay_ms'] of node 'a' must be a number of milliseconds, not 'nan'"),
    ("retry_policy", {"max_retries": 1, "multiplier": math.nan},
     "retry_policy['multiplier'] of node 'a' must be a number, not nan"),
])
async def test_a_nan_set_after_construction_fails_the_node_before_it_runs(field, value, message):
    flaky = Flaky()
    node = NodeDefinition("a", "flaky")
    setattr(node, field, value)
    rt = WorkflowRuntime(engine=WorkflowEngine({"flaky": flaky}))
    await rt.register_workflow(WorkflowDefinition("wf", "1", "", [node], []))
    result = await rt.execute(WorkflowRequest("wf"))
    assert result.status == WorkflowStatus.FAILED and flaky.runs == 0
    assert result.error.message.startswith(message) and result.error.node_name == "a"


async def test_a_nan_run_time_out_set_after_construction_is_refused_before_anything_is_recorded():
    rt = WorkflowRuntime(engine=WorkflowEngine({"flaky": Flaky()}))
    await rt.register_workflow(WorkflowDefinition("wf", "1", "", [NodeDefinition("a", "flaky")], []))
    request = WorkflowRequest("wf", metadata={"workflow_id": "r"})
    request.timeout = math.nan
    with pytest.raises(ValueError, match=r"^WorkflowRequest.timeout must be .*, not nan$"):
        await rt.execute(request)
    assert rt._instances == {} and await rt._checkpoint_manager.list_checkpoints("r") == []


class CountedName(str):
    """A node name whose repr() counts its calls (a str subclass's repr runs the subclass's code)."""

    reprs = 0

    def __repr__(self):
        type(self).reprs += 1
        return super().__repr__()


@pytest.mark.parametrize("node_kw", [
    {}, {"timeout": 5}, {"retry_policy": {"max_retries": 1}}, {"timeout": 5.0, "retry_policy": {"max_retries": 2}},
])
async def test_a_run_that_refuses_nothing_builds_no_refusal_text(node_kw):
    CountedName.reprs = 0
    names = [CountedName(n) for n in "abc"]
    nodes = [NodeDefinition(name, "flaky", **node_kw) for name in names]
    edges = [EdgeDefinition(a, b) for a, b in zip(names, names[1:])]
    flaky = Flaky()
    flaky.runs = 1  # past its failing run
    engine = WorkflowEngine({"flaky": flaky})
    result = await engine.execute_workflow(WorkflowDefinition("wf", "1", "", nodes, edges),
                                           WorkflowContext("r", "wf", {}))
    assert result.status == WorkflowStatus.COMPLETED and result.nodes_executed == 3 and CountedName.reprs == 0
    # a refusal still names the node by its repr
    node = NodeDefinition(CountedName("a"), "flaky")
    node.timeout = math.nan
    result = await engine.execute_workflow(WorkflowDefinition("wf", "1", "", [node], []),
                                           WorkflowContext("r", "wf", {}))
    assert result.error.message.startswith("timeout of node 'a' must be") and CountedName.reprs == 1
