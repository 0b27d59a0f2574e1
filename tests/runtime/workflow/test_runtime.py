import asyncio
import logging
import re
import sys
from unittest import mock

import pytest

from quarlo.middleware.base import Middleware
from quarlo.middleware.pipeline import MiddlewarePipeline
from quarlo.runtime.workflow.checkpoint import InMemoryCheckpointManager, SQLiteCheckpointManager
from quarlo.runtime.workflow.contracts import (
    EdgeDefinition, NodeDefinition, NodeOutput, WorkflowDefinition, WorkflowRequest, WorkflowStatus,
)
from quarlo.runtime.workflow.engine import WorkflowEngine
from quarlo.runtime.workflow.errors import WorkflowError, WorkflowNotFoundError
from quarlo.runtime.workflow.nodes.map import MapNode
from quarlo.runtime.workflow.nodes.subworkflow import SubworkflowNode
from quarlo.runtime.workflow.registry import InMemoryWorkflowRegistry
from quarlo.runtime.workflow.runtime import WorkflowRuntime

UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


class Step:
    node_type = "step"

    def __init__(self):
        self.gates = {}

    async def validate(self, node):
        return True

    async def execute(self, node, context):
        gate = self.gates.get(node.name)
        if gate is not None:
            await gate.wait()
        if node.config.get("fail"):
            raise RuntimeError(node.config["fail"])
        if node.config.get("sleep"):
            await asyncio.sleep(node.config["sleep"])
        return NodeOutput(node.name, True, {"v": node.name})


class Gate:
    """What a node waits at: `reached` is set when the node gets there, `set` lets it go on."""

    def __init__(self):
        self.reached, self.opened = asyncio.Event(), asyncio.Event()

    async def wait(self):
        self.reached.set()
        await self.opened.wait()

    def set(self):
        self.opened.set()


async def passes_until(condition, limit=10_000):
    """Lets the loop run until condition() holds, at most `limit` passes: the run's own steps decide, not the clock."""
    for _ in range(limit):
        if condition():
            return
        await asyncio.sleep(0)
    raise AssertionError(f"still not true after {limit} passes of the loop")


def definition(name="wf", version="1.0", nodes=("a", "b"), **config):
    nodes = [NodeDefinition(n, "step", dict(config.get(n, {}))) for n in nodes]
    edges = [EdgeDefinition(a.name, b.name) for a, b in zip(nodes, nodes[1:])]
    return WorkflowDefinition(name, version, "", nodes, edges)


@pytest.fixture
def step():
    return Step()


@pytest.fixture
async def runtime(step):
    engine = WorkflowEngine()
    engine.register_executor(step)
    rt = WorkflowRuntime(engine=engine)
    await rt.register_workflow(definition())
    return rt


# ---- set-up and catalogue ----

async def test_default_set_up():
    rt = WorkflowRuntime()
    assert isinstance(rt._registry, InMemoryWorkflowRegistry)
    assert isinstance(rt._checkpoint_manager, InMemoryCheckpointManager)
    assert list(rt._engine._node_executors) == ["agent", "tool", "memory", "knowledge", "prompt", "model", "decision", "human_approval", "map", "subworkflow"]
    assert rt._engine._max_concurrency is None
    assert await rt.definitions() == [] and await rt.get_status("x") is None and await rt.health_check() is True
    assert (rt._instances, rt._controls, rt._tasks) == ({}, {}, {})


async def test_given_engine_gains_map_and_subworkflow_once():
    engine = WorkflowEngine()
    first_registry, second_registry = InMemoryWorkflowRegistry(), InMemoryWorkflowRegistry()
    WorkflowRuntime(registry=first_registry, engine=engine)
    sub = engine._node_executors["subworkflow"]
    assert isinstance(engine._node_executors["map"], MapNode) and isinstance(sub, SubworkflowNode)
    assert sub._registry is first_registry and sub._engine is engine
    second = WorkflowRuntime(second_registry, None, engine)
    assert engine._node_executors["subworkflow"] is sub and second._registry is second_registry


async def test_catalogue():
    rt = WorkflowRuntime()
    await rt.register_workflow(definition(version="2.0"))
    await rt.register_workflow(definition(version="1.0"))
    await rt.register_workflow(WorkflowDefinition("off", "1", "", [], [], enabled=False))
    assert (await rt.definition("wf")).version == "1.0" and (await rt.definition("wf", "2.0")).version == "2.0"
    assert [d.name for d in await rt.definitions()] == ["wf"]
    assert [d.name for d in await rt.definitions(enabled=False)] == ["wf", "off"]
    assert (await rt.get_status("wf")).version == "1.0"


# ---- execute ----

async def test_execute_records_and_checkpoints(runtime):
    saved = []
    store = runtime._checkpoint_manager
    seen = []

    async def on_event(chunk):
        seen.append(chunk.event_type)
        if chunk.event_type == "node.completed":
            saved.append(len(await store.list_checkpoints(chunk.workflow_id)))

    request = WorkflowRequest("wf", input={"q": 1}, metadata={"workflow_id": "run-1"})
    result = await runtime.execute(request, on_event=on_event)
    assert result.status == WorkflowStatus.COMPLETED and seen[-1] == "workflow.completed"
    assert saved == [1, 2]
    ids = await store.list_checkpoints("run-1")
    assert len(ids) == 3 and result.checkpoint_id == ids[-1]
    inst = await runtime.get_status("run-1")
    assert inst is runtime._instances["run-1"] and inst.status == WorkflowStatus.COMPLETED
    assert inst.output == {"a": {"v": "a"}, "b": {"v": "b"}} and inst.visits == {"a": 1, "b": 1}
    assert inst.input is request.input and inst.metadata["waiting_nodes"] == []
    assert inst.completed_at >= inst.updated_at >= inst.created_at and "run-1" not in runtime._controls
    state = await store.load_latest("run-1")
    assert state["status"] == "completed" and state["node_outputs"] == inst.output


@pytest.mark.parametrize("metadata", [None, {}, {"other": 1}, {"workflow_id": ""}])
async def test_execute_makes_a_uuid(runtime, metadata):
    result = await runtime.execute(WorkflowRequest("wf", metadata=metadata))
    (workflow_id,) = runtime._instances
    assert UUID.match(workflow_id) and result.metadata["workflow_id"] == workflow_id


async def test_unknown_workflow(runtime):
    with pytest.raises(WorkflowNotFoundError) as err:
        await runtime.execute(WorkflowRequest("nope"))
    assert err.value.code == "WORKFLOW_NOT_FOUND" and runtime._instances == {} and runtime._controls == {}


@pytest.mark.parametrize("timeout", [0.05, 600.0])
async def test_run_time_out_returns_a_result(step, timeout):
    engine = WorkflowEngine()
    engine.register_executor(step)
    rt = WorkflowRuntime(engine=engine)
    await rt.register_workflow(definition())
    gate = step.gates["b"] = Gate()
    run = asyncio.create_task(rt.execute(WorkflowRequest("wf", timeout=timeout, metadata={"workflow_id": "t"})))
    if timeout > 1:  # cancelled from outside well within its limit
        await gate.reached.wait()
        run.cancel()
        with pytest.raises(asyncio.CancelledError):
            await run
        assert rt._instances["t"].status == WorkflowStatus.CANCELLED and "t" not in rt._controls
        return
    result = await run
    assert result.status == WorkflowStatus.FAILED and result.error.code == "WORKFLOW_TIMEOUT"
    assert result.error.message == f"workflow 'wf' timed out after {timeout}s"
    assert (result.nodes_executed, result.nodes_skipped, result.total_duration_ms) == (0, 2, timeout * 1000)
    inst = rt._instances["t"]
    assert inst.status == WorkflowStatus.FAILED and inst.output == {} and inst.visits == {"a": 1}
    assert result.checkpoint_id == inst.checkpoint_id and "t" not in rt._controls


async def test_middleware_sees_the_request(runtime):
    calls = []

    class Recorder(Middleware):
        async def process(self, request, handler):
            calls.append(request.workflow_name)
            return await handler(WorkflowRequest("wf", metadata={"workflow_id": "from-middleware"}))

    pipeline = MiddlewarePipeline()
    rt = WorkflowRuntime(engine=runtime._engine, registry=runtime._registry, middleware=pipeline)
    await rt.execute(WorkflowRequest("wf"))
    assert calls == []
    pipeline.add(Recorder())
    result = await rt.execute(WorkflowRequest("ignored"))
    assert calls == ["ignored"] and result.metadata["workflow_id"] == "from-middleware"


class PlainStore(InMemoryCheckpointManager):
    pass


@pytest.mark.parametrize("make", [InMemoryCheckpointManager, PlainStore], ids=["the class", "a subclass of it"])
async def test_a_save_checkpoint_patched_onto_the_built_in_store_gets_every_write(runtime, make):
    saved = []
    own = InMemoryCheckpointManager.save_checkpoint

    async def recording(self, workflow_id, state, *args, **kwargs):
        saved.append(state["status"])
        return await own(self, workflow_id, state, *args, **kwargs)

    rt = WorkflowRuntime(engine=runtime._engine, registry=runtime._registry, checkpoint_manager=make())
    with mock.patch.object(InMemoryCheckpointManager, "save_checkpoint", recording):
        result = await rt.execute(WorkflowRequest("wf", metadata={"workflow_id": "run-1"}))
    assert result.status == WorkflowStatus.COMPLETED and saved == ["running", "running", "completed"]
    assert len(await rt._checkpoint_manager.list_checkpoints("run-1")) == 3
    # undone, the store's own writes are back (and still land)
    saved.clear()
    await rt.execute(WorkflowRequest("wf", metadata={"workflow_id": "run-2"}))
    assert saved == [] and len(await rt._checkpoint_manager.list_checkpoints("run-2")) == 3


async def test_a_method_patched_onto_one_built_in_store_is_refused_saying_to_patch_the_class(runtime):
    store = runtime._checkpoint_manager
    with pytest.raises(AttributeError, match=r"patch\.object\(InMemoryCheckpointManager, 'save_checkpoint', \.\.\.\)"):
        with mock.patch.object(store, "save_checkpoint", lambda *a, **k: None):
            pass
    assert (await runtime.execute(WorkflowRequest("wf"))).status == WorkflowStatus.COMPLETED


async def test_store_errors_end_the_run(step):
    class Failing:
        async def save_checkpoint(self, workflow_id, state):
            raise OSError("disk full")

    engine = WorkflowEngine()
    engine.register_executor(step)
    rt = WorkflowRuntime(engine=engine, checkpoint_manager=Failing())
    await rt.register_workflow(definition())
    with pytest.raises(OSError, match="disk full"):
        await rt.execute(WorkflowRequest("wf", metadata={"workflow_id": "x"}))
    assert rt._instances["x"].status == WorkflowStatus.RUNNING and rt._controls == {}


# ---- background runs and commands ----

async def test_start_pause_resume_cancel(runtime, step):
    gate = step.gates["a"] = Gate()
    inst = await runtime.start("wf", {"q": 1})
    wid = inst.workflow_id
    task = runtime._tasks[wid]
    assert UUID.match(wid) and inst.status == WorkflowStatus.QUEUED
    await runtime.pause(wid)  # no control yet: nothing happens
    assert inst.status == WorkflowStatus.QUEUED
    await gate.reached.wait()
    assert inst.status == WorkflowStatus.RUNNING and wid in runtime._controls
    await runtime.pause(wid)
    assert inst.status == WorkflowStatus.PAUSED
    gate.set()
    await passes_until(lambda: "a" in inst.output)
    for _ in range(100):  # the run holds before its next batch
        await asyncio.sleep(0)
    assert "b" not in inst.output and inst.status == WorkflowStatus.PAUSED
    assert await runtime.resume(wid) is None and inst.status == WorkflowStatus.RUNNING
    await task
    assert inst.status == WorkflowStatus.COMPLETED and wid not in runtime._tasks

    gate = step.gates["a"] = Gate()
    second = await runtime.start("wf")
    task = runtime._tasks[second.workflow_id]
    await gate.reached.wait()
    await runtime.pause(second.workflow_id)
    gate.set()
    await passes_until(lambda: "a" in second.output)
    await runtime.cancel(second.workflow_id)
    assert (await task).status == WorkflowStatus.CANCELLED and second.status == WorkflowStatus.CANCELLED
    with pytest.raises(WorkflowNotFoundError):
        await runtime.start("nope")


async def test_failed_background_run_is_recorded_and_logged(step, caplog):
    engine = WorkflowEngine()
    engine.register_executor(step)

    class Store:
        async def save_checkpoint(self, workflow_id, state):
            raise OSError("disk full")

    rt = WorkflowRuntime(engine=engine, checkpoint_manager=Store())
    await rt.register_workflow(definition())
    with caplog.at_level(logging.WARNING, logger="quarlo.runtime.workflow.runtime"):
        inst = await rt.start("wf")
        await asyncio.gather(rt._tasks[inst.workflow_id], return_exceptions=True)
    assert inst.status == WorkflowStatus.FAILED and inst.error.message == "disk full"
    assert rt._tasks == {} and "disk full" in caplog.text


async def test_resume_waiting_run_from_checkpoint(tmp_path):
    wf = WorkflowDefinition("approve", "1", "", [NodeDefinition("gate", "human_approval"),
                                                 NodeDefinition("done", "decision", {"condition": "approved"})],
                            [EdgeDefinition("gate", "done")])
    store = SQLiteCheckpointManager(str(tmp_path / "cp.db"))
    rt = WorkflowRuntime(checkpoint_manager=store)
    await rt.register_workflow(wf)
    result = await rt.execute(WorkflowRequest("approve", input={"x": 1}, metadata={"workflow_id": "r"}))
    assert result.status == WorkflowStatus.WAITING and result.metadata["waiting_nodes"] == ["gate"]
    assert rt._instances["r"].metadata["waiting_nodes"] == ["gate"]
    fresh = WorkflowRuntime(checkpoint_manager=store)
    await fresh.register_workflow(wf)
    assert await fresh.resume("r", {}) is not None  # parks again without the approval
    assert fresh._instances["r"].status == WorkflowStatus.WAITING
    result = await fresh.resume("r", {"approved": True})
    assert result.status == WorkflowStatus.COMPLETED and result.output["done"] == {"decision": True,
                                                                                 "condition": "approved"}
    assert fresh._instances["r"].input == {"x": 1, "approved": True}
    assert await fresh.resume("r") is None and await fresh.resume("unknown") is None
    store.close()


# ---- streams ----

async def test_stream_delivers_every_chunk(runtime):
    request = WorkflowRequest("wf", metadata={"workflow_id": "s"})
    chunks = [c async for c in runtime.stream(request)]
    assert [c.event_type for c in chunks][-1] == "workflow.completed" and len(chunks) == 5
    assert request.metadata == {"workflow_id": "s"} and runtime._tasks == {}


async def test_stream_of_a_timed_out_run_ends_with_its_own_chunk(runtime, step):
    step.gates["b"] = asyncio.Event()
    chunks = [c async for c in runtime.stream(WorkflowRequest("wf", timeout=0.05))]
    assert chunks[-1].event_type == "workflow.failed" and "timed out after 0.05s" in chunks[-1].error


async def test_stream_without_a_workflow_raises_at_first_chunk(runtime):
    stream = runtime.stream(WorkflowRequest("nope"))
    with pytest.raises(WorkflowNotFoundError):
        await stream.__anext__()


async def test_closing_a_stream_cancels_its_run(runtime, step):
    step.gates["b"] = asyncio.Event()
    stream = runtime.stream(WorkflowRequest("wf", metadata={"workflow_id": "c"}))
    async for chunk in stream:
        if chunk.event_type == "node.started" and chunk.node_name == "b":
            break
    await stream.aclose()
    for _ in range(5):
        await asyncio.sleep(0)
    assert runtime._instances["c"].status == WorkflowStatus.CANCELLED and runtime._controls == {}


async def test_closing_a_stream_returns_once_its_run_has_stopped(runtime, step):
    class Watched:
        cancelled = False

        async def wait(self):
            try:
                await asyncio.Event().wait()
            except asyncio.CancelledError:
                self.cancelled = True
                raise

    gate = step.gates["b"] = Watched()
    stream = runtime.stream(WorkflowRequest("wf", metadata={"workflow_id": "w"}))
    async for chunk in stream:
        if chunk.event_type == "node.started" and chunk.node_name == "b":
            break
    await stream.aclose()
    assert gate.cancelled and runtime._controls == {}  # with no loop pass in between


# ---- durability: a run killed at random moments resumes from its latest checkpoint ----

KILLED_RUN = r'''
import asyncio, sys
from quarlo.runtime.workflow.checkpoint import SQLiteCheckpointManager
from quarlo.runtime.workflow.contracts import (EdgeDefinition, NodeDefinition, NodeOutput, WorkflowDefinition,
                                               WorkflowRequest)
from quarlo.runtime.workflow.engine import WorkflowEngine
from quarlo.runtime.workflow.runtime import WorkflowRuntime

class Slow:
    node_type = "slow"
    async def validate(self, node):
        return True
    async def execute(self, node, context):
        if node.name == "n39":  # the run is still going on whenever the process is killed
            await asyncio.Event().wait()
        await asyncio.sleep(0.01)
        return NodeOutput(node.name, True, {"n": node.name})

async def on_event(chunk):
    if chunk.event_type == "node.completed" and chunk.node_name == "n0":  # its checkpoint is written
        print("checkpointed", flush=True)

async def main():
    names = [f"n{i}" for i in range(40)]
    wf = WorkflowDefinition("long", "1", "", [NodeDefinition(n, "slow") for n in names],
                            [EdgeDefinition(a, b) for a, b in zip(names, names[1:])])
    rt = WorkflowRuntime(engine=WorkflowEngine({"slow": Slow()}),
                         checkpoint_manager=SQLiteCheckpointManager(sys.argv[1]))
    await rt.register_workflow(wf)
    await rt.execute(WorkflowRequest("long", metadata={"workflow_id": "k"}), on_event=on_event)

asyncio.run(main())
'''


@pytest.mark.parametrize("seed", [1, 2, 3])
async def test_sigkill_then_resume_from_latest_checkpoint(tmp_path, seed):
    import os
    import random
    import signal
    import subprocess

    from quarlo.runtime.workflow.checkpoint import instance_from_state

    path = str(tmp_path / "cp.db")
    env = dict(os.environ)
    proc = subprocess.Popen([sys.executable, "-c", KILLED_RUN, path], stdout=subprocess.PIPE, env=env)
    # once the first checkpoint is committed, a random moment after it (a write under way, a node running)
    assert await asyncio.to_thread(proc.stdout.readline) == b"checkpointed\n"
    await asyncio.sleep(random.Random(seed).uniform(0.0, 0.2))
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    store = SQLiteCheckpointManager(path)
    state = await store.load_latest("k")
    assert state is not None and state["status"] == "running"
    done = list(state["node_outputs"])
    assert done == [f"n{i}" for i in range(len(done))]
    inst = instance_from_state(state)

    ran = []

    class Fast:
        node_type = "slow"

        async def validate(self, node):
            return True

        async def execute(self, node, context):
            ran.append(node.name)
            return NodeOutput(node.name, True, {"n": node.name})

    names = [f"n{i}" for i in range(40)]
    wf = WorkflowDefinition("long", "1", "", [NodeDefinition(n, "slow") for n in names],
                            [EdgeDefinition(a, b) for a, b in zip(names, names[1:])])
    rt = WorkflowRuntime(engine=WorkflowEngine({"slow": Fast()}), checkpoint_manager=store)
    await rt.register_workflow(wf)
    result = await rt.execute(WorkflowRequest("long", metadata={"workflow_id": "k"}), resume_from=inst.output,
                              resume_visits=inst.visits)
    assert result.status == WorkflowStatus.COMPLETED and list(result.output) == names
    assert ran == names[len(done):]
    store.close()


async def test_cancelling_the_caller_during_a_checkpoint_write(step, tmp_path):
    """On a store of the plain interface the write under way finishes and the cancelled run's last checkpoint lands
    after it, so the latest checkpoint says the run was cancelled."""
    sqlite = SQLiteCheckpointManager(str(tmp_path / "cp.db"))
    entered, release = asyncio.Event(), asyncio.Event()

    class Slow:
        async def save_checkpoint(self, workflow_id, state):
            if not entered.is_set():  # the first write waits until the test lets it go on
                entered.set()
                await release.wait()
            return await sqlite.save_checkpoint(workflow_id, state)

    engine = WorkflowEngine()
    engine.register_executor(step)
    rt = WorkflowRuntime(engine=engine, checkpoint_manager=Slow())
    await rt.register_workflow(definition())
    run = asyncio.create_task(rt.execute(WorkflowRequest("wf", metadata={"workflow_id": "w"})))
    await entered.wait()
    run.cancel()
    with pytest.raises(asyncio.CancelledError):
        await run
    assert rt._controls == {} and rt._instances["w"].status == WorkflowStatus.CANCELLED
    assert await sqlite.list_checkpoints("w") == []
    (last_save,) = rt._saves
    release.set()
    await last_save
    first, last = await sqlite.list_checkpoints("w")
    assert (await sqlite.load_checkpoint(first))["status"] == "running"
    assert (await sqlite.load_latest("w"))["status"] == "cancelled" and rt._instances["w"].checkpoint_id == last
    sqlite.close()


def holding(base):
    """A store of class `base` that holds the first write whose state `hold` picks until `release` is set; `landed`
    gets what that write returned."""

    class Holding(base):
        def arm(self, hold):
            self.hold, self.entered, self.release = hold, asyncio.Event(), asyncio.Event()
            self.landed = asyncio.get_running_loop().create_future()

        async def _held(self, state, write):
            if self.hold is None or not self.hold(state):
                return await write()
            self.hold = None
            self.entered.set()
            await self.release.wait()
            got = await write()
            self.landed.set_result(got)
            return got

        async def save_checkpoint(self, workflow_id, state, *, tenant_id=None):
            return await self._held(state, lambda: super(Holding, self).save_checkpoint(
                workflow_id, state, tenant_id=tenant_id))

        async def save_checkpoint_if_latest(self, workflow_id, state, latest, *, tenant_id=None):
            return await self._held(state, lambda: super(Holding, self).save_checkpoint_if_latest(
                workflow_id, state, latest, tenant_id=tenant_id))

    return Holding


RECOVER = r"""
import asyncio, sys
from quarlo.runtime.workflow.checkpoint import SQLiteCheckpointManager
from quarlo.runtime.workflow.contracts import EdgeDefinition, NodeDefinition, NodeOutput, WorkflowDefinition
from quarlo.runtime.workflow.engine import WorkflowEngine
from quarlo.runtime.workflow.runtime import WorkflowRuntime
sys.path.insert(0, sys.argv[2])
from test_runtime import definition, recover, Step

async def main():
    store = SQLiteCheckpointManager(sys.argv[1])
    print((await recover(store)).status.value)
    store.close()

asyncio.run(main())
"""


async def recover(store):
    """Goes on with the run "w" in a new runtime on the store, as a restarted process does."""
    engine = WorkflowEngine()
    engine.register_executor(Step())
    later = WorkflowRuntime(engine=engine, checkpoint_manager=store)
    await later.register_workflow(definition())
    await later.resume("w")
    found = await later.get_status("w")
    request = WorkflowRequest("wf", metadata={"workflow_id": "w"})
    if found is None:
        return await later.execute(request)
    return await later.execute(request, resume_from=found.output, resume_visits=found.visits)


@pytest.mark.parametrize("kind, held, later", [
    ("memory", "node", "runtime"), ("memory", "last", "runtime"),
    ("sqlite", "node", "runtime"), ("sqlite", "last", "runtime"),
    ("sqlite", "last", "connection"), ("sqlite", "node", "process"), ("sqlite", "last", "process"),
])
async def test_a_cancelled_runs_writes_never_land_after_a_later_writer(step, tmp_path, kind, held, later):
    """A cancelled run's write that the store holds back (the node checkpoint the cancellation left under way, or
    the run's last checkpoint) until a later runtime has gone on with the run and finished it gives way when it is
    let go: the latest checkpoint is the later runtime's, the newest state. The later writer is a runtime on the
    same store, on another connection to the same file, or in another process."""
    path = str(tmp_path / "cp.db")
    store = holding(InMemoryCheckpointManager)() if kind == "memory" else holding(SQLiteCheckpointManager)(path)
    store.arm((lambda s: s["status"] == "running") if held == "node" else (lambda s: s["status"] == "cancelled"))
    engine = WorkflowEngine()
    engine.register_executor(step)
    first = WorkflowRuntime(engine=engine, checkpoint_manager=store)
    await first.register_workflow(definition())
    gate = step.gates["b"] = Gate()
    run = asyncio.create_task(first.execute(WorkflowRequest("wf", metadata={"workflow_id": "w"})))
    await (store.entered if held == "node" else gate.reached).wait()
    run.cancel()
    with pytest.raises(asyncio.CancelledError):
        await run
    await store.entered.wait()

    if later == "runtime":
        assert (await recover(store)).status == WorkflowStatus.COMPLETED
    elif later == "connection":
        other = SQLiteCheckpointManager(path)
        assert (await recover(other)).status == WorkflowStatus.COMPLETED
        other.close()
    else:
        import os
        import subprocess
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
        done = await asyncio.to_thread(subprocess.run, [sys.executable, "-c", RECOVER, path, os.path.dirname(__file__)],
                                       capture_output=True, text=True, env=env, timeout=120)
        assert (done.returncode, done.stdout) == (0, "completed\n"), done.stderr[-2000:]
    newest = await store.load_latest("w")
    assert newest["status"] == "completed"

    store.release.set()
    assert await store.landed is None
    await asyncio.gather(*first._saves)
    assert await store.load_latest("w") == newest
    assert first._instances["w"].status == WorkflowStatus.CANCELLED
    if kind == "sqlite":
        store.close()


# ---- tenants ----

class WhoAmI:
    """Records the tenant and user each run of it sees."""

    node_type = "whoami"

    def __init__(self):
        self.seen = []

    async def validate(self, node):
        return True

    async def execute(self, node, context):
        self.seen.append((context.tenant_id, context.user_id))
        return NodeOutput(node.name, True, {"tenant": context.tenant_id})


APPROVE = WorkflowDefinition("approve", "1", "", [NodeDefinition("gate", "human_approval"),
                                                  NodeDefinition("who", "whoami")],
                             [EdgeDefinition("gate", "who")])


@pytest.fixture(params=["memory", "sqlite"])
def shared_store(request, tmp_path):
    store = InMemoryCheckpointManager() if request.param == "memory" else SQLiteCheckpointManager(
        str(tmp_path / "cp.db"))
    yield store
    if request.param == "sqlite":
        store.close()


async def tenant_runtime(store):
    rt = WorkflowRuntime(checkpoint_manager=store)
    who = WhoAmI()
    rt._engine.register_executor(who)
    await rt.register_workflow(APPROVE)
    return rt, who


async def test_checkpoints_keep_the_tenant_and_a_resumed_run_gets_it_back(shared_store):
    rt, _ = await tenant_runtime(shared_store)
    result = await rt.execute(WorkflowRequest("approve", tenant_id="A", user_id="ua", metadata={"workflow_id": "r"}))
    assert result.status == WorkflowStatus.WAITING
    state = await shared_store.load_latest("r", tenant_id="A")
    assert (state["tenant_id"], state["user_id"]) == ("A", "ua")
    fresh, who = await tenant_runtime(shared_store)
    result = await fresh.resume("r", {"approved": True}, tenant_id="A")
    assert result.status == WorkflowStatus.COMPLETED and who.seen == [("A", "ua")]
    assert (await shared_store.load_latest("r", tenant_id="A"))["status"] == "completed"


async def test_another_tenant_finds_nothing_and_changes_nothing(shared_store):
    """Tenant B, knowing A's workflow id, tries every workflow call on it: each answers as if the run did not exist
    and leaves A's run and checkpoints as they were; A then approves and completes its own run."""
    rt, _ = await tenant_runtime(shared_store)
    await rt.execute(WorkflowRequest("approve", input={"secret": 1}, tenant_id="A", user_id="ua",
                                     metadata={"workflow_id": "r"}))
    await rt.execute(WorkflowRequest("approve", tenant_id="B", user_id="ub", metadata={"workflow_id": "rb"}))
    ids = await shared_store.list_checkpoints("r", tenant_id="A")
    fresh, who = await tenant_runtime(shared_store)
    for runtime in (rt, fresh):
        assert await runtime.get_status("r", tenant_id="B") is None
        await runtime.pause("r", tenant_id="B")
        await runtime.cancel("r", tenant_id="B")
        assert await runtime.resume("r", {"approved": True}, tenant_id="B") is None
    with pytest.raises(ValueError, match="'r' is not available"):
        await rt.execute(WorkflowRequest("approve", tenant_id="B", metadata={"workflow_id": "r"}))
    assert "r" not in fresh._instances and who.seen == []
    assert rt._instances["r"].status == WorkflowStatus.WAITING and rt._instances["r"].input == {"secret": 1}
    assert await shared_store.load_latest("r", tenant_id="B") is None
    assert await shared_store.list_checkpoints("r", tenant_id="B") == []
    assert await shared_store.load_checkpoint(ids[-1], tenant_id="B") is None
    assert await shared_store.delete_checkpoints("r", tenant_id="B") == 0
    kept = await shared_store.load_latest("r", tenant_id="A")
    await shared_store.save_checkpoint("r", {**kept, "status": "waiting", "input": {"approved": True}}, tenant_id="B")
    assert await shared_store.load_latest("r", tenant_id="A") == kept
    assert await shared_store.list_checkpoints("r", tenant_id="A") == ids
    # the owner and the system still reach the run
    assert (await rt.get_status("r", tenant_id="A")) is rt._instances["r"] and await rt.get_status("r") is not None
    result = await fresh.resume("r", {"approved": True}, tenant_id="A")
    assert result.status == WorkflowStatus.COMPLETED and who.seen == [("A", "ua")]
    assert await fresh.get_status("rb", tenant_id="A") is None


async def test_another_tenant_cannot_steer_an_executing_run(runtime, step):
    step.gates["a"] = asyncio.Event()
    inst = await runtime.start("wf", tenant_id="A", user_id="ua")
    wid = inst.workflow_id
    await asyncio.sleep(0)
    await runtime.pause(wid, tenant_id="B")
    await runtime.cancel(wid, tenant_id="B")
    assert await runtime.resume(wid, tenant_id="B") is None and inst.status == WorkflowStatus.RUNNING
    assert await runtime.get_status(wid, tenant_id="B") is None
    step.gates["a"].set()
    await runtime._tasks[wid]
    assert inst.status == WorkflowStatus.COMPLETED and inst.context.tenant_id == "A"
    assert inst.context.user_id == "ua"


class PlainStore:
    """A store written to the plain checkpoint interface: it has no tenants."""

    def __init__(self):
        self.saved = []

    async def save_checkpoint(self, workflow_id, state):
        self.saved.append((workflow_id, state))
        return f"cp_{len(self.saved):08x}"

    async def load_checkpoint(self, checkpoint_id):
        return None

    async def load_latest(self, workflow_id):
        return next((s for w, s in reversed(self.saved) if w == workflow_id), None)

    async def delete_checkpoints(self, workflow_id):
        return 0


async def test_a_store_without_tenants_refuses_a_tenant_run_and_serves_system_runs():
    """A tenant's run on a store that cannot take tenant_id fails closed before any node runs: a WorkflowError
    naming the keyword, nothing saved; a resume for a tenant is refused the same way; system runs work."""
    store = PlainStore()
    rt, who = await tenant_runtime(store)
    for call in (lambda: rt.execute(WorkflowRequest("approve", tenant_id="A", metadata={"workflow_id": "r"})),
                 lambda: rt.resume("gone", {"approved": True}, tenant_id="A")):
        with pytest.raises(WorkflowError) as err:
            await call()
        assert "PlainStore" in err.value.message and "tenant_id" in err.value.message
        assert err.value.code == "CHECKPOINT_STORE_WITHOUT_TENANT" and err.value.details["tenant_id"] == "A"
    assert store.saved == [] and who.seen == [] and "r" not in rt._instances
    result = await rt.execute(WorkflowRequest("approve", input={"approved": True}, metadata={"workflow_id": "s"}))
    assert result.status == WorkflowStatus.COMPLETED and store.saved and who.seen == [(None, None)]
    assert all(state["tenant_id"] is None for _, state in store.saved)


@pytest.mark.parametrize("tenant, error", [("", ValueError), (3, TypeError)])
async def test_tenant_must_be_a_name(runtime, tenant, error):
    for call in (runtime.get_status("x", tenant_id=tenant), runtime.resume("x", tenant_id=tenant),
                 runtime.execute(WorkflowRequest("wf", tenant_id=tenant))):
        with pytest.raises(error, match="tenant_id"):
            await call
    assert runtime._instances == {}


# ---- cancelled, failed and long runs ----

@pytest.mark.parametrize("store_kind, count", [("memory", 130), ("sqlite", 20)])
async def test_cancelled_runs_end_cancelled_in_memory_and_in_their_checkpoint(step, store_kind, count, tmp_path):
    engine = WorkflowEngine()
    engine.register_executor(step)
    store = InMemoryCheckpointManager() if store_kind == "memory" else SQLiteCheckpointManager(str(tmp_path / "c.db"))
    rt = WorkflowRuntime(engine=engine, checkpoint_manager=store)
    await rt.register_workflow(definition())
    step.gates["b"] = asyncio.Event()
    runs = [asyncio.create_task(rt.execute(WorkflowRequest("wf", metadata={"workflow_id": f"c{i}"})))
            for i in range(count)]
    while not all(f"c{i}" in rt._instances and "a" in rt._instances[f"c{i}"].output for i in range(count)):
        await asyncio.sleep(0)
    for run in runs:
        run.cancel()
    await asyncio.gather(*runs, return_exceptions=True)
    assert all(rt._instances[f"c{i}"].status == WorkflowStatus.CANCELLED for i in range(count))
    assert rt._controls == {}
    await asyncio.gather(*rt._saves)  # the last checkpoints, written after the cancellations
    states = [await store.load_latest(f"c{i}") for i in range(count)]
    assert all(s is not None and s["status"] == "cancelled" and s["node_outputs"] == {"a": {"v": "a"}} for s in states)
    if store_kind == "sqlite":
        store.close()


async def test_background_run_cancelled_before_it_began(runtime):
    inst = await runtime.start("wf")
    runtime._tasks[inst.workflow_id].cancel()
    for _ in range(3):
        await asyncio.sleep(0)
    assert inst.status == WorkflowStatus.CANCELLED and runtime._tasks == {}


@pytest.mark.parametrize("node, message", [
    (NodeDefinition("a", "nope"), "no executor registered for node_type 'nope'"),
    (NodeDefinition("a", "step", timeout=-1), "node 'a' timed out after -1s"),
    (NodeDefinition("a", "step", {"fail": "broken"}), "broken"),
])
async def test_a_failed_run_carries_its_error(step, node, message):
    engine = WorkflowEngine()
    engine.register_executor(step)
    rt = WorkflowRuntime(engine=engine)
    await rt.register_workflow(WorkflowDefinition("bad", "1", "", [node, NodeDefinition("b", "step")],
                                                  [EdgeDefinition("a", "b")]))
    result = await rt.execute(WorkflowRequest("bad"))
    assert result.status == WorkflowStatus.FAILED
    assert (result.error.code, result.error.message, result.error.node_name) == ("NODE_FAILED", message, "a")
    inst = await rt.start("bad")
    await rt._tasks[inst.workflow_id]
    status = await rt.get_status(inst.workflow_id)
    assert status.status == WorkflowStatus.FAILED and status.error.message == message


async def test_a_checkpoint_holds_the_writes_of_its_own_node(step):
    """The checkpoint saved when a node completes already holds that node's channel writes."""
    engine = WorkflowEngine()
    engine.register_executor(step)
    rt = WorkflowRuntime(engine=engine)
    wf = WorkflowDefinition("w", "1", "", [NodeDefinition("a", "step", {"writes": {"topic": "$input.t"}}),
                                           NodeDefinition("b", "step")], [EdgeDefinition("a", "b")])
    await rt.register_workflow(wf)
    saved = {}

    async def on_event(chunk):
        if chunk.event_type == "node.completed":
            saved[chunk.node_name] = (await rt._checkpoint_manager.load_latest("k"))["channels"]

    await rt.execute(WorkflowRequest("w", input={"t": "x"}, metadata={"workflow_id": "k"}), on_event=on_event)
    assert saved == {"a": {"topic": "x"}, "b": {"topic": "x"}}


class Spin:
    """A node that never suspends."""

    node_type = "spin"

    async def validate(self, node):
        return True

    async def execute(self, node, context):
        return NodeOutput(node.name, True, {})


CYCLE_CHILD = """
import asyncio, json, os
from quarlo.runtime.workflow.contracts import (EdgeDefinition, NodeDefinition, NodeOutput, WorkflowDefinition,
                                               WorkflowRequest)
from quarlo.runtime.workflow.engine import WorkflowEngine
from quarlo.runtime.workflow.runtime import WorkflowRuntime

class Spin:
    node_type = "spin"
    async def validate(self, node):
        return True
    async def execute(self, node, context):
        return NodeOutput(node.name, True, {"n": context.extensions["_visits"].get(node.name, 0)})

def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

async def main():
    rt = WorkflowRuntime(engine=WorkflowEngine({"spin": Spin()}))
    nodes = [NodeDefinition("start", "spin")] + [NodeDefinition(n, "spin", max_visits=15_000) for n in ("a", "b")]
    edges = [EdgeDefinition("start", "a"), EdgeDefinition("a", "b"), EdgeDefinition("b", "a")]
    await rt.register_workflow(WorkflowDefinition("cycle", "1", "", nodes, edges))
    steps, done = [], False
    async def tick():  # one entry per pass the loop gave another task
        while not done:
            await asyncio.sleep(0.001)
            steps.append(1)
    ticker = asyncio.ensure_future(tick())
    before = rss()
    result = await rt.execute(WorkflowRequest("cycle", metadata={"workflow_id": "c"}))
    grown = rss() - before
    done = True
    await ticker
    print(json.dumps({"end": result.status.value, "visits": sum(rt._instances["c"].visits.values()), "grown": grown,
                      "ticks": len(steps)}))

asyncio.run(main())
"""


def test_a_cycle_that_never_suspends_lets_the_loop_run_and_keeps_memory_in_bounds():
    """30 000 visits of a cycle whose nodes never suspend, on the default store, with the collector on: the run
    gives the loop passes between its slices (another task's timer fires during it) and each visit's checkpoint
    costs what the visit changed, not a copy of the run's state (before, about 2.6 KB per visit). Bounds are on what
    the code controls: the visits, that the loop ran at all during the run, and the memory the run takes. How long
    a slice holds the loop is machine time, which bench/workflow_cycle.py measures."""
    import json
    import os
    import subprocess
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, "-c", CYCLE_CHILD], capture_output=True, text=True, env=env, timeout=300)
    assert out.returncode == 0, out.stderr[-2000:]
    figures = json.loads(out.stdout)
    assert figures["end"] == "completed" and figures["visits"] == 30_001, figures
    assert figures["ticks"] >= 2, figures
    assert figures["grown"] / figures["visits"] < 1500, figures


async def test_a_runaway_cycle_ends_with_the_store_bound():
    """A cycle that would fill memory before its time-out ends with the store's error, naming the limit and the
    run; what the store held stays readable."""
    store = InMemoryCheckpointManager(max_bytes=2_000_000)
    rt = WorkflowRuntime(engine=WorkflowEngine({"spin": Spin()}), checkpoint_manager=store)
    await rt.register_workflow(WorkflowDefinition("spin", "1", "", [NodeDefinition("s", "spin", max_visits=10**9)],
                                                  [EdgeDefinition("s", "s")]))
    with pytest.raises(WorkflowError) as err:
        await rt.execute(WorkflowRequest("spin", metadata={"workflow_id": "runaway"}))
    assert err.value.code == "CHECKPOINT_STORE_FULL" and "'runaway'" in err.value.message
    assert "2000000 bytes (max_bytes)" in err.value.message and store._bytes <= 2_000_000
    assert (await store.load_latest("runaway"))["workflow_id"] == "runaway"


async def test_a_cycle_that_never_suspends_still_times_out():
    rt = WorkflowRuntime(engine=WorkflowEngine({"spin": Spin()}))
    await rt.register_workflow(WorkflowDefinition("spin", "1", "", [NodeDefinition("s", "spin", max_visits=200_000)],
                                                  [EdgeDefinition("s", "s")]))
    result = await rt.execute(WorkflowRequest("spin", timeout=0.05, metadata={"workflow_id": "s"}))
    assert result.status == WorkflowStatus.FAILED and result.error.code == "WORKFLOW_TIMEOUT"
    assert 0 < rt._instances["s"].visits["s"] < 200_000
