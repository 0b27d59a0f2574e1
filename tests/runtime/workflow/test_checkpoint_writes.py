"""How the runtime writes a run's checkpoints: through a user's store subclass as Python would call it;
once a run is cancelled (its task or the cancel command, on either built-in store), never over the
checkpoint of a later runtime that went on with the run; and never after another runtime's completed run."""
import asyncio
import os
import random
import signal
import subprocess
import sys

import pytest

from quarlo.runtime.workflow.checkpoint import InMemoryCheckpointManager, SQLiteCheckpointManager
from quarlo.runtime.workflow.contracts import (EdgeDefinition, NodeDefinition, NodeOutput, WorkflowDefinition,
                                               WorkflowRequest, WorkflowStatus)
from quarlo.runtime.workflow.engine import WorkflowEngine
from quarlo.runtime.workflow.interfaces import WorkflowCheckpointInterface
from quarlo.runtime.workflow.runtime import WorkflowRuntime


def chain(names):
    return WorkflowDefinition("wf", "1", "", [NodeDefinition(n, "step") for n in names],
                              [EdgeDefinition(s, t) for s, t in zip(names, names[1:])])


FLOW = chain("abc")


class Step:
    """Outputs its name; a node with a gate in `gates` waits there first."""

    node_type = "step"

    def __init__(self, gates=None):
        self.gates = dict(gates or {})

    async def validate(self, node):
        return True

    async def execute(self, node, context):
        gate = self.gates.get(node.name)
        if gate is not None:
            await gate.wait()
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


async def make_runtime(store, flow=FLOW, **gates):
    rt = WorkflowRuntime(engine=WorkflowEngine({"step": Step(gates)}), checkpoint_manager=store)
    await rt.register_workflow(flow)
    return rt


def request():
    return WorkflowRequest("wf", metadata={"workflow_id": "w"})


async def recover(rt):
    """The README's recipe for a run a dead process left: rebuild it, then go on from its completed nodes."""
    await rt.resume("w")
    found = await rt.get_status("w")
    return await rt.execute(request(), resume_from=found.output, resume_visits=found.visits)


@pytest.fixture(params=["memory", "sqlite"])
def base(request):
    return {"memory": InMemoryCheckpointManager, "sqlite": SQLiteCheckpointManager}[request.param]


# ---- a user's store subclass ----

def recording(base, *overridden):
    """A subclass of `base` whose overrides of `overridden` record their name and call super()."""
    calls = []

    def wrap(op):
        async def method(self, *args, **kwargs):
            calls.append(op)
            return await getattr(super(Recording, self), op)(*args, **kwargs)
        return method

    Recording = type("Recording", (base,), {op: wrap(op) for op in overridden})
    return Recording, calls


@pytest.mark.parametrize("overridden, called", [
    # the write alone: the inherited compare-and-write is not its code, so the write is called
    (("save_checkpoint",), ["save_checkpoint"] * 4),
    # both saves: the compare-and-write is the subclass's own, and stands for its write
    (("save_checkpoint", "save_checkpoint_if_latest"), ["save_checkpoint_if_latest"] * 4),
    (("save_checkpoint_if_latest",), ["save_checkpoint_if_latest"] * 4),
    # the run's latest checkpoint id, read before a run under a given id, comes through the override
    (("list_checkpoints",), ["list_checkpoints"]),
])
async def test_a_subclass_is_called_through_its_overrides(base, overridden, called):
    cls, calls = recording(base, *overridden)
    store = cls()
    rt = await make_runtime(store)
    result = await rt.execute(request())
    assert result.status == WorkflowStatus.COMPLETED and calls == called
    assert (await store.load_latest("w"))["status"] == "completed"
    assert result.checkpoint_id == (await store.list_checkpoints("w"))[-1]


async def test_a_write_set_on_the_instance_is_called(base):
    store = type("Plain", (base,), {})()  # a subclass adding nothing: its instances take attributes
    calls = []
    parent_save = store.save_checkpoint

    async def save_checkpoint(workflow_id, state, *, tenant_id=None):
        calls.append(state["status"])
        return await parent_save(workflow_id, state, tenant_id=tenant_id)

    store.save_checkpoint = save_checkpoint
    rt = await make_runtime(store)
    await rt.execute(request())
    assert calls == ["running", "running", "running", "completed"]


async def test_an_error_of_the_subclass_write_ends_the_run(base):
    class Failing(base):
        async def save_checkpoint(self, workflow_id, state, *, tenant_id=None):
            raise OSError("disk full")

    rt = await make_runtime(Failing())
    with pytest.raises(OSError, match="disk full"):
        await rt.execute(request())
    assert rt._instances["w"].status == WorkflowStatus.RUNNING and rt._controls == {}


class Elsewhere(InMemoryCheckpointManager):
    """Keeps its checkpoints in a list of its own (an audit log, a mirror), with the interface's four operations."""

    def __init__(self):
        super().__init__()
        self.rows = []

    async def save_checkpoint(self, workflow_id, state, *, tenant_id=None):
        self.rows.append((workflow_id, tenant_id, state))
        return f"cp_{len(self.rows):08x}"

    async def load_checkpoint(self, checkpoint_id, *, tenant_id=None):
        return None

    async def load_latest(self, workflow_id, *, tenant_id=None):
        return next((s for w, t, s in reversed(self.rows) if (w, t) == (workflow_id, tenant_id)), None)

    async def delete_checkpoints(self, workflow_id, *, tenant_id=None):
        return 0


async def test_a_subclass_keeping_checkpoints_elsewhere_resumes_after_a_restart():
    store = Elsewhere()
    approve = WorkflowDefinition("approve", "1", "", [NodeDefinition("gate", "human_approval")], [])
    first = WorkflowRuntime(checkpoint_manager=store)
    await first.register_workflow(approve)
    parked = await first.execute(WorkflowRequest("approve", metadata={"workflow_id": "r"}))
    assert parked.status == WorkflowStatus.WAITING and [s["status"] for _, _, s in store.rows] == ["waiting"]
    later = WorkflowRuntime(checkpoint_manager=store)
    await later.register_workflow(approve)
    done = await later.resume("r", {"approved": True})
    assert done is not None and done.status == WorkflowStatus.COMPLETED
    assert store.rows[-1][2]["status"] == "completed" and await store.list_checkpoints("r") == []


# ---- cancellations: the newest state stays the latest checkpoint ----

async def cancel(rt, run, gate, how):
    """Cancels the run held at `gate`: its task, or the cancel command (the node then finishes); waits for its
    writes to end."""
    await gate.reached.wait()
    if how == "task":
        run.cancel()
    else:
        await rt.cancel("w")
        gate.set()
    outcome = (await asyncio.gather(run, return_exceptions=True))[0]
    await asyncio.gather(*rt._saves)
    assert rt._instances["w"].status == WorkflowStatus.CANCELLED
    return outcome


def shared(kind, path):
    """Two handles of one store for two runtimes: the same in-memory store, or two connections to one file."""
    if kind == "memory":
        store = InMemoryCheckpointManager()
        return store, store
    return SQLiteCheckpointManager(path), SQLiteCheckpointManager(path)


@pytest.mark.parametrize("kind", ["memory", "sqlite"])
@pytest.mark.parametrize("how", ["task", "command"])
async def test_a_cancelled_run_gives_way_to_the_runtime_that_went_on_with_it(tmp_path, kind, how):
    """Runtime A is held in node b; runtime B goes on with the run from A's checkpoint and completes it; then A
    is cancelled: its writes give way, and the latest checkpoint is B's completed run."""
    store_a, store_b = shared(kind, str(tmp_path / "cp.db"))
    gate = Gate()
    a = await make_runtime(store_a, b=gate)
    run = asyncio.create_task(a.execute(request()))
    await gate.reached.wait()
    assert (await recover(await make_runtime(store_b))).status == WorkflowStatus.COMPLETED
    newest = await store_b.load_latest("w")
    assert newest["status"] == "completed"
    await cancel(a, run, gate, how)
    assert await store_a.load_latest("w") == newest


@pytest.mark.parametrize("kind", ["memory", "sqlite"])
@pytest.mark.parametrize("how", ["task", "command"])
async def test_a_run_gone_on_with_and_then_cancelled_ends_cancelled_in_its_checkpoint(tmp_path, kind, how):
    """A first runtime completes a and stops for good inside b (a dead process: it never writes again); a later
    runtime goes on with the run and is cancelled inside b before it wrote anything: its cancelled state is the
    latest checkpoint, so a later recovery does not go on with a run its user cancelled."""
    store_a, store_b = shared(kind, str(tmp_path / "cp.db"))
    dead = await make_runtime(store_a, b=Gate())
    abandoned = asyncio.create_task(dead.execute(request()))
    await dead._engine._node_executors["step"].gates["b"].reached.wait()
    gate = Gate()
    later = await make_runtime(store_b, b=gate)
    run = asyncio.create_task(recover(later))
    await cancel(later, run, gate, how)
    latest = await store_b.load_latest("w")
    assert latest["status"] == "cancelled" and latest["node_outputs"]["a"] == {"v": "a"}
    abandoned.cancel()  # the dead runtime's own cancelled write gives way in turn
    await asyncio.gather(abandoned, return_exceptions=True)
    await asyncio.gather(*dead._saves)
    assert await store_b.load_latest("w") == latest


# ---- two runtimes on one run: a completed run stays the latest checkpoint ----

class OwnStore(WorkflowCheckpointInterface):
    """A user's store of its own (no built-in class under it) that offers the conditional write; with
    `listing` False it has no list_checkpoints, so the runtime has no id to compare with."""

    def __init__(self, listing=True):
        self.rows = []  # (checkpoint id, workflow id, state)
        if listing:
            self.list_checkpoints = self._list

    async def save_checkpoint(self, workflow_id, state, *, tenant_id=None):
        self.rows.append((f"cp_{len(self.rows):08x}", workflow_id, state))
        return self.rows[-1][0]

    async def save_checkpoint_if_latest(self, workflow_id, state, latest, *, tenant_id=None):
        ids = await self._list(workflow_id)
        if (ids[-1] if ids else None) != latest:
            return None
        return await self.save_checkpoint(workflow_id, state)

    async def load_checkpoint(self, checkpoint_id, *, tenant_id=None):
        return next((s for c, _, s in self.rows if c == checkpoint_id), None)

    async def load_latest(self, workflow_id, *, tenant_id=None):
        return next((s for _, w, s in reversed(self.rows) if w == workflow_id), None)

    async def delete_checkpoints(self, workflow_id, *, tenant_id=None):
        return 0

    async def _list(self, workflow_id, *, tenant_id=None):
        return [c for c, w, _ in self.rows if w == workflow_id]


def holding(base):
    """A subclass of `base` with the conditional write of its own; once `hold` is armed, the next conditional
    write waits there (and sets `held`) until `hold` is let go."""

    class Holding(base):
        def __init__(self, *args):
            super().__init__(*args)
            self.hold, self.held = None, asyncio.Event()

        async def save_checkpoint(self, workflow_id, state, *, tenant_id=None):
            return await super().save_checkpoint(workflow_id, state, tenant_id=tenant_id)

        async def save_checkpoint_if_latest(self, workflow_id, state, latest, *, tenant_id=None):
            hold, self.hold = self.hold, None
            if hold is not None:
                self.held.set()
                await hold.wait()
            return await super().save_checkpoint_if_latest(workflow_id, state, latest, tenant_id=tenant_id)

    return Holding


def two_handles(kind, path):
    """Two handles of one store: the built-in stores as `shared` gives them, a holding subclass of either, or a
    user's own store (the same object twice)."""
    if kind in ("memory", "sqlite"):
        return shared(kind, path)
    if kind == "holding memory":
        store = holding(InMemoryCheckpointManager)()
        return store, store
    if kind == "holding sqlite":
        cls = holding(SQLiteCheckpointManager)
        return cls(path), cls(path)
    store = OwnStore(listing=kind == "own store")
    return store, store


KINDS = ["memory", "sqlite", "holding memory", "holding sqlite", "own store", "own store without a list"]
LONG = chain("abcd")


async def settle(rt, run, gate, how):
    """Ends runtime A's run held at `gate`: cancelled (its task or the command), or let go to its end."""
    if how != "never":
        return await cancel(rt, run, gate, how)
    await gate.reached.wait()
    gate.set()
    return await run


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("how", ["task", "command", "never"])
async def test_a_run_going_on_after_another_runtime_completed_it_writes_nothing_after(tmp_path, kind, how):
    """Runtime A is held in b; runtime B goes on with the run from A's checkpoint and completes it; A then
    completes b (its write finds B's completed state and gives way) and is held in c, then cancelled or let go
    to its end: nothing of A follows B's completed state, and A, completing too, is told B's run as stored (its
    checkpoint id where the store lists ids)."""
    store_a, store_b = two_handles(kind, str(tmp_path / "cp.db"))
    in_b, in_c = Gate(), Gate()
    a = await make_runtime(store_a, LONG, b=in_b, c=in_c)
    run = asyncio.create_task(a.execute(request()))
    await in_b.reached.wait()
    won = await recover(await make_runtime(store_b, LONG))
    assert won.status == WorkflowStatus.COMPLETED and "completed_elsewhere" not in won.metadata
    newest = await store_b.load_latest("w")
    assert newest["status"] == "completed"
    in_b.set()
    outcome = await settle(a, run, in_c, how)
    assert await store_a.load_latest("w") == newest
    if how == "never":
        told = (outcome.status, outcome.output, outcome.checkpoint_id, outcome.metadata.get("completed_elsewhere"))
        record = a._instances["w"]
        listed = won.checkpoint_id if hasattr(store_a, "list_checkpoints") else None
        assert told == (WorkflowStatus.COMPLETED, newest["node_outputs"], listed, True)
        assert (record.output, record.checkpoint_id, record.channels) == (outcome.output, listed, newest["channels"])


@pytest.mark.parametrize("kind", ["holding memory", "holding sqlite"])
@pytest.mark.parametrize("how", ["task", "command"])
async def test_a_write_held_in_the_store_while_another_runtime_completes_the_run_gives_way(tmp_path, kind, how):
    """A's write of b's checkpoint begins before B goes on with the run and is held in the store until B has
    completed it: the write, compared with A's own last checkpoint, finds B's, which is completed, and gives
    way; A is then cancelled in c, and B's completed state stays the latest."""
    store_a, store_b = two_handles(kind, str(tmp_path / "cp.db"))
    in_b, in_c, hold = Gate(), Gate(), asyncio.Event()
    a = await make_runtime(store_a, LONG, b=in_b, c=in_c)
    run = asyncio.create_task(a.execute(request()))
    await in_b.reached.wait()
    store_a.hold = hold
    in_b.set()
    await store_a.held.wait()
    assert (await recover(await make_runtime(store_b, LONG))).status == WorkflowStatus.COMPLETED
    newest = await store_b.load_latest("w")
    hold.set()
    await cancel(a, run, in_c, how)
    assert await store_a.load_latest("w") == newest


@pytest.mark.parametrize("kind", ["memory", "sqlite", "own store"])
async def test_a_run_begun_after_the_completion_writes_after_it(tmp_path, kind):
    """A later run under the id of a completed run begins from that completed state: its writes land."""
    store_a, store_b = two_handles(kind, str(tmp_path / "cp.db"))
    first = await (await make_runtime(store_a)).execute(request())
    again = await (await make_runtime(store_b)).execute(request())
    assert first.status == again.status == WorkflowStatus.COMPLETED
    ids = await store_b.list_checkpoints("w")
    assert len(ids) == 8 and ids[-1] == again.checkpoint_id != first.checkpoint_id


async def test_a_conditional_write_that_never_lands_ends_in_a_plain_write():
    """A store whose conditional write always answers that another checkpoint came first: each write of the run
    tries a bounded number of times, then lands through save_checkpoint; the run ends and is checkpointed."""
    class Refusing(OwnStore):
        refused = 0

        async def save_checkpoint_if_latest(self, workflow_id, state, latest, *, tenant_id=None):
            self.refused += 1
            return None

    store = Refusing()
    result = await (await make_runtime(store)).execute(request())
    assert result.status == WorkflowStatus.COMPLETED
    assert [s["status"] for _, _, s in store.rows] == ["running"] * 3 + ["completed"]
    assert result.checkpoint_id == store.rows[-1][0] and 4 <= store.refused <= 4 * 10


def interfering(base, completed_at, after):
    """A subclass of `base` whose conditional writes lose to another writer: that writer's "running" state
    lands just before each one; at the `completed_at`-th, its completed state lands instead (just after the
    write, the running one before it, when `after`: between the run's last comparison and what it does next),
    and nothing lands after that."""

    class Interfering(base):
        writes = 0
        other = None

        async def land(self, workflow_id, state, status, tenant_id):
            # a "status" inside a value, ahead of the state's own, and a float strict JSON refuses
            self.other = {"note": {"status": "completed"}, **state, "status": status, "input": {"cap": float("inf")}}
            await super().save_checkpoint(workflow_id, self.other, tenant_id=tenant_id)

        async def save_checkpoint_if_latest(self, workflow_id, state, latest, *, tenant_id=None):
            self.writes += 1
            if self.writes <= completed_at:
                last = self.writes == completed_at and not after
                await self.land(workflow_id, state, "completed" if last else "running", tenant_id)
            saved = await super().save_checkpoint_if_latest(workflow_id, state, latest, tenant_id=tenant_id)
            if after and self.writes == completed_at:
                await self.land(workflow_id, state, "completed", tenant_id)
            return saved

    return Interfering


@pytest.mark.parametrize("kind", ["memory", "sqlite", "own store"])
@pytest.mark.parametrize("completed_at", [3, 9, 12])
@pytest.mark.parametrize("after", [False, True], ids=["before", "after"])
async def test_a_completed_state_is_never_written_over_when_the_comparisons_keep_losing(
        tmp_path, kind, completed_at, after):
    """Every conditional write of run A loses to another writer, until that writer's completed state lands:
    inside a write's comparisons, at its last one (where the write stops comparing), or in the next write.
    Whichever write of A finds it gives way: the completed state stays the run's latest checkpoint."""
    base = {"memory": InMemoryCheckpointManager, "sqlite": SQLiteCheckpointManager, "own store": OwnStore}[kind]
    cls = interfering(base, completed_at, after)
    store = cls(str(tmp_path / "cp.db")) if kind == "sqlite" else cls()
    await (await make_runtime(store)).execute(request())
    assert store.writes >= completed_at and store.other["status"] == "completed"
    ids = await store.list_checkpoints("w")
    assert await store.load_checkpoint(ids[-1]) == await store.load_latest("w") == store.other


# ---- two runtimes completing one run: each caller is told what the store holds ----

class Racing:
    """Outputs its name and `mark` (which runtime ran it); the node named `fail_at` fails. Once `meet` is given,
    node c waits there until both runtimes have reached it, and every node takes a number of loop passes drawn
    from `rng`, so that each round interleaves the two runs anew."""

    node_type = "step"

    def __init__(self, mark, rng=None, meet=None, fail_at=None):
        self.mark, self.rng, self.meet, self.fail_at = mark, rng, meet, fail_at

    async def validate(self, node):
        return True

    async def execute(self, node, context):
        if node.name == "c" and self.meet is not None:
            await self.meet.wait()
        for _ in range(self.rng.randrange(4) if self.rng else 0):
            await asyncio.sleep(0)
        if node.name == self.fail_at:
            return NodeOutput(node.name, False, error="down")
        return NodeOutput(node.name, True, {"v": node.name, "by": self.mark})


class Meet:
    """Lets the nodes waiting at it go on once `count` of them have arrived."""

    def __init__(self, count):
        self.count, self.all_in = count, asyncio.Event()

    async def wait(self):
        self.count -= 1
        if self.count == 0:
            self.all_in.set()
        await self.all_in.wait()


class BothSaves(SQLiteCheckpointManager):
    """A user's subclass overriding both saves, with their own signatures, over the parent's storage."""

    async def save_checkpoint(self, workflow_id, state, *, tenant_id=None):
        return await super().save_checkpoint(workflow_id, state, tenant_id=tenant_id)

    async def save_checkpoint_if_latest(self, workflow_id, state, latest, *, tenant_id=None):
        return await super().save_checkpoint_if_latest(workflow_id, state, latest, tenant_id=tenant_id)


class PassingOn(InMemoryCheckpointManager):
    """The same in the `*args, **kwargs` form."""

    async def save_checkpoint(self, *args, **kwargs):
        return await super().save_checkpoint(*args, **kwargs)

    async def save_checkpoint_if_latest(self, *args, **kwargs):
        return await super().save_checkpoint_if_latest(*args, **kwargs)


def three_handles(kind, path):
    """The store of the failed run's runtime and of the two that go on with it: connections to one file, one
    shared object, or a user's subclass or store of its own."""
    if kind == "sqlite":
        return [SQLiteCheckpointManager(path) for _ in range(3)]
    if kind == "subclass":
        return [BothSaves(path) for _ in range(3)]
    store = {"memory": InMemoryCheckpointManager, "*args subclass": PassingOn, "own store": OwnStore}[kind]()
    return [store] * 3


def tenants_request(workflow_id):
    return WorkflowRequest("wf", tenant_id="acme", metadata={"workflow_id": workflow_id})


async def go_on(rt, workflow_id):
    """The README's recipe for a run a dead or failed runtime left."""
    await rt.resume(workflow_id, tenant_id="acme")
    found = await rt.get_status(workflow_id, tenant_id="acme")
    return await rt.execute(tenants_request(workflow_id), resume_from=found.output, resume_visits=found.visits)


@pytest.mark.parametrize("kind", ["sqlite", "memory", "subclass", "*args subclass", "own store"])
async def test_two_runtimes_completing_one_run_are_each_told_the_stored_completed_run(tmp_path, clock, kind):
    """A tenant's run fails at c; two runtimes go on with it at once, both reaching c before either writes. One
    completion lands; each caller told "completed" gets the stored run's output and checkpoint id, the one whose
    completion gave way with "completed_elsewhere" in its metadata, and the runtime's record says the same."""
    flow, rng, bad = chain("abcde"), random.Random(128), []
    handles = three_handles(kind, str(tmp_path / "cp.db"))
    for round_ in range(200):
        workflow_id = f"w{round_}"
        failed = WorkflowRuntime(engine=WorkflowEngine({"step": Racing("p", fail_at="c")}),
                                 checkpoint_manager=handles[0])
        await failed.register_workflow(flow)
        first = await failed.execute(tenants_request(workflow_id))
        assert first.status == WorkflowStatus.FAILED and list(first.output) == ["a", "b"]
        meet = Meet(2)
        runtimes = [WorkflowRuntime(engine=WorkflowEngine({"step": Racing(mark, rng, meet)}),
                                    checkpoint_manager=store) for mark, store in zip("AB", handles[1:])]
        for rt in runtimes:
            await rt.register_workflow(flow)
        results = await asyncio.gather(*(go_on(rt, workflow_id) for rt in runtimes))

        ids = await handles[0].list_checkpoints(workflow_id, tenant_id="acme")
        stored = {c: await handles[0].load_checkpoint(c, tenant_id="acme") for c in ids}
        completed = [c for c in ids if stored[c]["status"] == "completed"]
        told = []
        for mark, rt, result in zip("AB", runtimes, results):
            record = await rt.get_status(workflow_id, tenant_id="acme")
            held = stored.get(result.checkpoint_id) or {}
            told.append((result.status, held.get("status"), result.output == held.get("node_outputs"),
                         (record.status, record.checkpoint_id, record.output) ==
                         (result.status, result.checkpoint_id, result.output),
                         result.metadata.get("completed_elsewhere", False) == (result.output["e"]["by"] != mark)))
        if (len(completed) != 1 or completed[-1] != ids[-1] or
                told != [(WorkflowStatus.COMPLETED, "completed", True, True, True)] * 2 or
                sorted("completed_elsewhere" in r.metadata for r in results) != [False, True]):
            bad.append((round_, len(completed), told))
    assert bad == [], f"{len(bad)} bad rounds of 200, the first: {bad[:3]}"
    if kind in ("sqlite", "subclass"):
        for store in handles:
            store.close()


KILLED_IN_B = r"""
import asyncio, sys
sys.path.insert(0, sys.argv[2])
from quarlo.runtime.workflow.checkpoint import SQLiteCheckpointManager
from test_checkpoint_writes import Gate, make_runtime, request

async def main():
    gate = Gate()
    rt = await make_runtime(SQLiteCheckpointManager(sys.argv[1]), b=gate)
    run = asyncio.ensure_future(rt.execute(request()))
    await gate.reached.wait()
    print("in b", flush=True)
    await run

asyncio.run(main())
"""


@pytest.mark.parametrize("how", ["task", "command"])
async def test_a_killed_runs_recovery_cancelled_ends_cancelled_in_its_checkpoint(tmp_path, how):
    """The same with a first process killed inside b, on a SQLite file."""
    path = str(tmp_path / "cp.db")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    child = subprocess.Popen([sys.executable, "-c", KILLED_IN_B, path, os.path.dirname(__file__)],
                             stdout=subprocess.PIPE, env=env)
    assert await asyncio.to_thread(child.stdout.readline) == b"in b\n"
    child.send_signal(signal.SIGKILL)
    child.wait()
    store = SQLiteCheckpointManager(path)
    gate = Gate()
    later = await make_runtime(store, b=gate)
    run = asyncio.create_task(recover(later))
    await cancel(later, run, gate, how)
    latest = await store.load_latest("w")
    assert latest["status"] == "cancelled" and latest["node_outputs"]["a"] == {"v": "a"}
    store.close()


# ---- nodes side by side ----

@pytest.mark.parametrize("max_concurrency, checkpointed", [(None, []), (1, ["x"])])
async def test_a_node_is_checkpointed_once_its_whole_batch_has_run(max_concurrency, checkpointed):
    """x completes while y, of the same batch, still runs: x has no checkpoint until y is done, so a process that
    died then would run x again; with max_concurrency 1 each node is checkpointed as it completes."""
    store, gate = InMemoryCheckpointManager(), Gate()
    rt = WorkflowRuntime(engine=WorkflowEngine({"step": Step({"y": gate})}), checkpoint_manager=store)
    await rt.register_workflow(WorkflowDefinition("side", "1", "", [NodeDefinition("x", "step"),
                                                                    NodeDefinition("y", "step")], [],
                                                  max_concurrency=max_concurrency))
    run = asyncio.create_task(rt.execute(WorkflowRequest("side", metadata={"workflow_id": "w"})))
    await gate.reached.wait()
    latest = await store.load_latest("w")
    assert list(latest["node_outputs"] if latest else []) == checkpointed
    gate.set()
    assert list((await run).output) == ["x", "y"]


class Seeing:
    """Outputs the names of the nodes that had completed when it started (with those a sub-workflow node ran),
    and notes in `ran` each node it runs; a node with a gate in `gates` waits there first."""

    node_type = "step"

    def __init__(self, ran, gates=None):
        self.ran, self.gates = ran, dict(gates or {})

    async def validate(self, node):
        return True

    async def execute(self, node, context):
        self.ran.append(node.name)
        gate = self.gates.get(node.name)
        if gate is not None:
            await gate.wait()
        after = [[name, *out.output.get("output", {})] for name, out in context.node_outputs.items() if out.success]
        return NodeOutput(node.name, True, {"after": sorted(sum(after, []))})


def fork(collected):
    """start → (fast, slow) → end, one node at a time; or, collected, start → both → end, with `both` a
    sub-workflow node running fast and slow."""
    if collected:
        branches = WorkflowDefinition("branches", "1", "", [NodeDefinition("fast", "step"),
                                                            NodeDefinition("slow", "step")], [], max_concurrency=1)
        nodes = [NodeDefinition("start", "step"), NodeDefinition("both", "subworkflow",
                                                                 {"definition": branches.to_dict()}),
                 NodeDefinition("end", "step")]
        edges = [("start", "both"), ("both", "end")]
    else:
        nodes = [NodeDefinition(n, "step") for n in ("start", "fast", "slow", "end")]
        edges = [("start", "fast"), ("start", "slow"), ("fast", "end"), ("slow", "end")]
    return WorkflowDefinition("wf", "1", "", nodes, [EdgeDefinition(s, t) for s, t in edges], max_concurrency=1)


@pytest.mark.parametrize("kind", ["memory", "sqlite"])
@pytest.mark.parametrize("collected, checkpointed, first_ran, later_ran, end_saw", [
    # the completed nodes are followed in name order, fast before start: end is queued before slow, and runs
    # without slow's output
    (False, ["start", "fast"], ["start", "fast", "slow"], ["end", "slow"], ["fast", "start"]),
    # one edge from the node that collects the branches: end waits for both, run again whole
    (True, ["start"], ["start", "fast", "slow"], ["fast", "slow", "end"], ["both", "fast", "slow", "start"]),
])
async def test_side_by_side_nodes_recovered_go_on_in_the_order_of_their_names(
        tmp_path, kind, collected, checkpointed, first_ran, later_ran, end_saw):
    """A first runtime (a process that died) stops for good inside slow; a later runtime on the same store goes on
    with the run from its latest checkpoint."""
    store_a, store_b = shared(kind, str(tmp_path / "cp.db"))
    flow, first, gate = fork(collected), [], Gate()
    dead = WorkflowRuntime(engine=WorkflowEngine({"step": Seeing(first, {"slow": gate})}), checkpoint_manager=store_a)
    await dead.register_workflow(flow)
    abandoned = asyncio.create_task(dead.execute(request()))
    await gate.reached.wait()
    assert first == first_ran and list((await store_b.load_latest("w"))["node_outputs"]) == checkpointed

    later = []
    rt = WorkflowRuntime(engine=WorkflowEngine({"step": Seeing(later)}), checkpoint_manager=store_b)
    await rt.register_workflow(flow)
    result = await recover(rt)
    assert result.status == WorkflowStatus.COMPLETED and later == later_ran
    assert result.output["end"]["after"] == end_saw
    abandoned.cancel()
    await asyncio.gather(abandoned, return_exceptions=True)
    await asyncio.gather(*dead._saves)
    assert (await store_b.load_latest("w"))["status"] == "completed"
    if kind == "sqlite":
        store_a.close()
        store_b.close()


async def test_side_by_side_nodes_run_uninterrupted_end_after_both():
    """Without the stop, end comes after slow (slow was queued first) and sees both branches."""
    ran = []
    rt = WorkflowRuntime(engine=WorkflowEngine({"step": Seeing(ran)}), checkpoint_manager=InMemoryCheckpointManager())
    await rt.register_workflow(fork(False))
    result = await rt.execute(request())
    assert ran == ["start", "fast", "slow", "end"] and result.output["end"]["after"] == ["fast", "slow", "start"]
