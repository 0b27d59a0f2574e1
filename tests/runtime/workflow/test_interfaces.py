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


class Written(wi.WorkflowCheckpointInterface):
    """A store written from the interface alone, recording every call the runtime makes of it."""

    def __init__(self):
        self.rows, self.calls = [], []

    def _record(self, op, *args, **kwargs):
        self.calls.append((op, args, kwargs))

    async def save_checkpoint(self, workflow_id, state, *, tenant_id=None):
        self._record("save_checkpoint", workflow_id, state, tenant_id=tenant_id)
        self.rows.append((workflow_id, tenant_id, state))
        return f"cp_{len(self.rows):08x}"

    async def load_checkpoint(self, checkpoint_id, *, tenant_id=None):
        self._record("load_checkpoint", checkpoint_id, tenant_id=tenant_id)
        return None

    async def load_latest(self, workflow_id, *, tenant_id=None):
        self._record("load_latest", workflow_id, tenant_id=tenant_id)
        return next((s for w, t, s in reversed(self.rows) if (w, t) == (workflow_id, tenant_id)), None)

    async def delete_checkpoints(self, workflow_id, *, tenant_id=None):
        self._record("delete_checkpoints", workflow_id, tenant_id=tenant_id)
        return 0


@pytest.mark.parametrize("name", MEMBERS["WorkflowCheckpointInterface"])
def test_every_checkpoint_operation_takes_the_tenant_by_keyword(name):
    tenant = inspect.signature(getattr(wi.WorkflowCheckpointInterface, name)).parameters["tenant_id"]
    assert tenant.kind is inspect.Parameter.KEYWORD_ONLY and tenant.default is None


@pytest.mark.parametrize("tenant", [None, "A"])
async def test_the_runtime_calls_a_checkpoint_store_as_the_interface_declares_it(tenant):
    """A tenant's run and its resume in a fresh runtime: every call the runtime makes of the store binds to the
    interface's own signature of that operation."""
    from quarlo.runtime.workflow.contracts import NodeDefinition, WorkflowDefinition, WorkflowRequest, WorkflowStatus
    from quarlo.runtime.workflow.runtime import WorkflowRuntime

    store = Written()
    approve = WorkflowDefinition("approve", "1", "", [NodeDefinition("gate", "human_approval")], [])
    first, later = WorkflowRuntime(checkpoint_manager=store), WorkflowRuntime(checkpoint_manager=store)
    for rt in first, later:
        await rt.register_workflow(approve)
    parked = await first.execute(WorkflowRequest("approve", tenant_id=tenant, metadata={"workflow_id": "r"}))
    assert parked.status == WorkflowStatus.WAITING
    done = await later.resume("r", {"approved": True}, tenant_id=tenant)
    assert done is not None and done.status == WorkflowStatus.COMPLETED
    assert {op for op, _, _ in store.calls} == {"save_checkpoint", "load_latest"}
    for op, args, kwargs in store.calls:
        given = {k: v for k, v in kwargs.items() if v is not None}
        inspect.signature(getattr(wi.WorkflowCheckpointInterface, op)).bind(store, *args, **given)
