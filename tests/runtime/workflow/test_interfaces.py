import inspect

import pytest

from quarlo.runtime.workflow import interfaces as wi

MEMBERS = {
    "WorkflowRuntimeInterface": ["execute", "stream", "start", "pause", "resume", "cancel", "get_status",
                                 "health_check"],
    "WorkflowEngineInterface": ["execute_workflow", "execute_node", "route_edge"],
    "WorkflowNodeInterface": ["node_type", "execute", "validate"],
    "WorkflowEdgeInterface": ["type", "evaluate"],
    "WorkflowRegistryInterface": ["register", "get", "list_workflows"],
    "WorkflowCheckpointInterface": ["save_checkpoint", "load_checkpoint", "load_latest", "delete_checkpoints"],
}


@pytest.mark.parametrize("name, members", MEMBERS.items())
def test_every_member_is_abstract(name, members):
    cls = getattr(wi, name)
    assert sorted(cls.__abstractmethods__) == sorted(members)
    with pytest.raises(TypeError):
        cls()
    # A subclass that leaves out any one member cannot be built.
    for left_out in members:
        ns = {m: (property(lambda self: "x") if m in ("node_type", "type") else (lambda self, *a, **k: None))
              for m in members if m != left_out}
        with pytest.raises(TypeError):
            type("Partial", (cls,), ns)()


def test_defaults_and_async_forms():
    sig = inspect.signature(wi.WorkflowRuntimeInterface.start)
    assert list(sig.parameters) == ["self", "workflow_name", "input"] and sig.parameters["input"].default is None
    assert inspect.signature(wi.WorkflowRuntimeInterface.resume).parameters["input"].default is None
    assert inspect.signature(wi.WorkflowRegistryInterface.get).parameters["version"].default is None
    lp = inspect.signature(wi.WorkflowRegistryInterface.list_workflows).parameters
    assert (lp["tag"].default, lp["category"].default, lp["enabled"].default) == (None, None, True)
    assert inspect.iscoroutinefunction(wi.WorkflowEngineInterface.route_edge)
    assert inspect.iscoroutinefunction(wi.WorkflowCheckpointInterface.delete_checkpoints)


async def test_a_complete_node_executor_and_base_calls_return_none():
    from quarlo.runtime.workflow.contracts import NodeDefinition, NodeOutput

    class Echo(wi.WorkflowNodeInterface):
        @property
        def node_type(self):
            return "echo"

        async def execute(self, node, context):
            base = await super().execute(node, context)
            return NodeOutput(node.name, base is None, {"ok": True})

        async def validate(self, node):
            return await super().validate(node) is None

    e = Echo()
    assert e.node_type == "echo" and await e.validate(NodeDefinition("n", "echo"))
    assert (await e.execute(NodeDefinition("n", "echo"), None)).success is True
