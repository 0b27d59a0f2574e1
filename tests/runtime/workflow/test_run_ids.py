"""A run id given as a str subclass whose own == and hash() disagree with str's names one run, by its
text, in every record the runtime keeps and every command it takes."""
import asyncio

import pytest

from folded_text import Folded

from quarlo.runtime.workflow.checkpoint import InMemoryCheckpointManager, SQLiteCheckpointManager
from quarlo.runtime.workflow.contracts import (
    EdgeDefinition, NodeDefinition, NodeOutput, WorkflowDefinition, WorkflowRequest, WorkflowStatus,
)
from quarlo.runtime.workflow.engine import WorkflowEngine
from quarlo.runtime.workflow.runtime import WorkflowRuntime


class Gated:
    node_type = "step"

    def __init__(self):
        self.reached, self.opened = asyncio.Event(), asyncio.Event()

    async def validate(self, node):
        return True

    async def execute(self, node, context):
        if node.name == "a":
            self.reached.set()
            await self.opened.wait()
        return NodeOutput(node.name, True, {"v": node.name})


def two_steps(name="wf"):
    nodes = [NodeDefinition("a", "step"), NodeDefinition("b", "step")]
    return WorkflowDefinition(name, "1", "", nodes, [EdgeDefinition("a", "b")])


@pytest.fixture
async def gated():
    step = Gated()
    engine = WorkflowEngine()
    engine.register_executor(step)
    rt = WorkflowRuntime(engine=engine)
    await rt.register_workflow(two_steps())
    return rt, step


async def test_a_subclass_id_and_its_plain_twin_are_one_run(gated):
    rt, step = gated
    given = Folded("Run1")
    run = asyncio.ensure_future(rt.execute(WorkflowRequest("wf", metadata={"workflow_id": given})))
    await step.reached.wait()
    instance = await rt.get_status("Run1")
    assert instance is not None and instance.workflow_id is given  # the caller's own object in the record
    assert instance.context.workflow_id is given
    assert await rt.get_status("run1") is None  # another text: another run
    assert "Run1" in rt._instances and "Run1" in rt._controls
    await rt.pause("Run1")
    assert instance.status == WorkflowStatus.PAUSED
    assert await rt.resume("Run1") is None and instance.status == WorkflowStatus.RUNNING
    await rt.cancel("run1")  # no such run: nothing happens
    await rt.pause("Run1")
    await rt.cancel("Run1")
    step.opened.set()
    result = await run
    assert result.status == WorkflowStatus.CANCELLED and instance.status == WorkflowStatus.CANCELLED
    assert "Run1" not in rt._controls and list(rt._instances) == ["Run1"]
    assert (await rt._checkpoint_manager.list_checkpoints("Run1"))[-1] == result.checkpoint_id
    assert await rt._checkpoint_manager.list_checkpoints("run1") == []


async def test_the_plain_twin_of_a_subclass_run_reuses_its_record(gated):
    rt, step = gated
    step.opened.set()
    first = await rt.execute(WorkflowRequest("wf", metadata={"workflow_id": Folded("Run1")}))
    other = await rt.execute(WorkflowRequest("wf", metadata={"workflow_id": "run1"}))
    again = await rt.execute(WorkflowRequest("wf", metadata={"workflow_id": "Run1"}))
    assert first.status == other.status == again.status == WorkflowStatus.COMPLETED
    assert sorted(rt._instances) == ["Run1", "run1"]
    assert all(type(key) is str for key in rt._instances)
    assert rt._instances["Run1"].checkpoint_id == again.checkpoint_id
    assert rt._instances["run1"].checkpoint_id == other.checkpoint_id


@pytest.mark.parametrize("kind", ["memory", "sqlite"])
async def test_a_waiting_run_resumes_under_either_form_of_its_id(kind, tmp_path):
    wf = WorkflowDefinition("approve", "1", "", [NodeDefinition("gate", "human_approval"),
                                                 NodeDefinition("done", "decision", {"condition": "approved"})],
                            [EdgeDefinition("gate", "done")])
    store = InMemoryCheckpointManager() if kind == "memory" else SQLiteCheckpointManager(str(tmp_path / "cp.db"))
    rt = WorkflowRuntime(checkpoint_manager=store)
    await rt.register_workflow(wf)
    parked = await rt.execute(WorkflowRequest("approve", metadata={"workflow_id": Folded("Run1")}))
    assert parked.status == WorkflowStatus.WAITING
    assert await rt.resume("run1", {"approved": True}) is None  # another run, never started
    assert (await rt.resume("Run1", {"approved": True})).status == WorkflowStatus.COMPLETED
    fresh = WorkflowRuntime(checkpoint_manager=store)
    await fresh.register_workflow(wf)
    assert await fresh.resume(Folded("run1"), {}) is None and await fresh.get_status("Run1") is None
    assert await fresh.resume("Run1") is None  # completed: rebuilt from its checkpoint, not run again
    assert (await fresh.get_status(Folded("Run1"))).status == WorkflowStatus.COMPLETED
    assert list(fresh._instances) == ["Run1"]
    if kind == "sqlite":
        store.close()
