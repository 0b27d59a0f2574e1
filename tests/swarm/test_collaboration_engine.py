import asyncio
import logging

import pytest
from collab_scripted import Script, leftover_tasks, settle

import quarlo.swarm.collaboration as collaboration_pkg
from quarlo.events import EventEmitter
from quarlo.swarm import OrganizationExtensionRegistry, SwarmCapacityError, SwarmError
from quarlo.swarm.collaboration import InMemoryCollaborationEngine
from quarlo.swarm.collaboration import in_memory as engine_module
from quarlo.swarm.collaboration.strategies import PeerToPeerStrategy
from quarlo.swarm.collaboration.strategies.result import done
from quarlo.swarm.interfaces.collaboration import CollaborationEngine
from quarlo.swarm.types.enums import CollaborationStrategyType, SessionStatus
from quarlo.swarm.types.models import CollaborationRequest, CollaborationResult

LOGGER = "quarlo.swarm.collaboration.in_memory"


def req(request_id="r1", participants=("a", "b"), strategy=CollaborationStrategyType.PEER_TO_PEER, **kw):
    return CollaborationRequest(request_id=request_id, strategy=strategy, participants=list(participants), **kw)


class Recorder:
    """An event emitter stand-in that records (name, data) and can look at the engine on each event."""

    def __init__(self, engine=None, tenant=None):
        self.events = []
        self.engine = engine
        self.tenant = tenant
        self.seen = []

    async def emit(self, name, data):
        self.events.append((name, dict(data)))
        if self.engine is not None:
            self.seen.append(await self.engine.get_status(data["request_id"], tenant=self.tenant))


class OutputStrategy:
    """A strategy returning a fixed output (and optionally status), recording its session."""

    def __init__(self, output, status="completed", name="fixed"):
        self.output, self.status, self._name = output, status, name
        self.sessions = []

    @property
    def name(self):
        return self._name

    async def execute(self, request, executor, session):
        self.sessions.append(session)
        return done(request, self.output, self.status)


def test_package_and_interface():
    assert collaboration_pkg.__all__ == ["InMemoryCollaborationEngine"]
    e = InMemoryCollaborationEngine()
    assert isinstance(e, CollaborationEngine)
    assert list(e._strategies) == ["peer_to_peer", "hub_and_spoke", "hierarchical", "federated", "marketplace",
                                   "blackboard", "swarm"]
    assert e._strategies["peer_to_peer"] is not InMemoryCollaborationEngine()._strategies["peer_to_peer"]
    assert (engine_module._RUNNING, engine_module._RUN_ID, engine_module._TENANT) == (
        "running", "_swarm_run_id", "_swarm_tenant")
    assert engine_module.logger.name == LOGGER
    assert (e._status, e._evicted_warned, e._running_warned) == ({}, set(), set())


async def test_no_executor_fails_first():
    rec = Recorder()
    e = InMemoryCollaborationEngine(events=rec)
    r = req(strategy="nope")
    res = await e.collaborate(r)
    assert isinstance(res, CollaborationResult)
    assert (res.request_id, res.status, res.output, res.participants, res.metadata) == (
        "r1", "failed", {}, ["a", "b"], {"error": "no participant executor configured"})
    assert await e.get_status("r1") == "failed" and rec.events == []


async def test_a_request_that_is_no_collaboration_request_is_a_type_error_before_anything_runs():
    from quarlo.swarm import SwarmRequest

    rec = Recorder()
    e = InMemoryCollaborationEngine(events=rec)
    with pytest.raises(TypeError) as err:
        await e.collaborate(SwarmRequest(request_id="r1", participants=["a"]))
    assert str(err.value) == "request: expected CollaborationRequest, got SwarmRequest"
    assert await e.get_status("r1") == "unknown" and rec.events == []


async def test_unknown_strategy_and_custom_tables():
    rec = Recorder()
    e = InMemoryCollaborationEngine(Script(), rec, {"mine": OutputStrategy({})})
    res = await e.collaborate(req(strategy="peer_to_peer"))
    assert res.metadata == {"error": "unknown collaboration strategy: peer_to_peer"} and rec.events == []
    table = {"mine": OutputStrategy({})}
    assert InMemoryCollaborationEngine(Script(), strategies=table)._strategies is table
    assert list(InMemoryCollaborationEngine(Script(), strategies={})._strategies)[0] == "peer_to_peer"


async def test_extensions_come_first():
    class Extension(OutputStrategy):
        def name(self):  # extensions name themselves with a method
            return "peer_to_peer"

    ext = OrganizationExtensionRegistry()
    mine = Extension({"x": 1})
    ext.register_collaboration(mine)
    e = InMemoryCollaborationEngine(Script(), extensions=ext)
    res = await e.collaborate(req())
    assert res.output == {"x": 1} and len(mine.sessions) == 1
    assert e._resolve("hub_and_spoke") is e._strategies["hub_and_spoke"] and e._resolve("zzz") is None


async def test_full_run_events_statuses_and_session():
    ex = Script()
    e = InMemoryCollaborationEngine(ex)
    rec = Recorder(e, tenant="T")
    e = InMemoryCollaborationEngine(ex, rec)
    rec.engine = e
    r = req(task={"input": "go", "_swarm_run_id": "mine"})
    res = await e.collaborate(r, tenant="T")
    assert res.status == "completed" and res.metadata == {"strategy": "peer_to_peer"}
    assert rec.events == [("swarm.collaboration.started", {"request_id": "r1", "strategy": "peer_to_peer"}),
                          ("swarm.collaboration.completed", {"request_id": "r1", "status": "completed"})]
    assert rec.seen == ["running", "completed"]
    assert ex.inputs[0] == {"input": "go", "_swarm_run_id": "r1", "_swarm_tenant": "T"}
    assert list(ex.inputs[0]) == ["input", "_swarm_run_id", "_swarm_tenant"]
    assert r.task == {"input": "go", "_swarm_run_id": "mine"}
    assert await e.get_status("r1", tenant="T") == "completed" and await e.get_status("r1") == "unknown"
    ex2 = Script()
    await InMemoryCollaborationEngine(ex2).collaborate(req())
    assert ex2.inputs[0]["_swarm_tenant"] is None


@pytest.mark.parametrize("statuses, own, derived, session", [
    (["completed", "failed"], "completed", "partial", SessionStatus.COMPLETED),
    (["completed", "completed"], "mine", "mine", SessionStatus.COMPLETED),
    (["failed", "cancelled"], "completed", "failed", SessionStatus.FAILED),
    ([], "", "completed", SessionStatus.COMPLETED),
    ([], "own", "own", SessionStatus.COMPLETED),
    ([3, ["completed"]], "", "completed", SessionStatus.COMPLETED),
])
async def test_derived_status(statuses, own, derived, session):
    contributions = {f"p{i}": {"status": s} for i, s in enumerate(statuses)}
    strategy = OutputStrategy({"contributions": contributions}, status=own)
    rec = Recorder()
    e = InMemoryCollaborationEngine(Script(), rec, {"fixed": strategy})
    res = await e.collaborate(req(strategy="fixed"))
    assert res.status == derived and strategy.sessions[0].status == session
    assert rec.events[-1] == ("swarm.collaboration.completed", {"request_id": "r1", "status": derived})
    assert await e.get_status("r1") == derived


def test_status_walk_visits_each_container_once():
    shared = {"status": "completed"}
    out = {"status": "failed", "a": shared, "b": [shared, ({"status": "partial", "x": {"status": "completed"}},)]}
    out["self"] = out
    assert list(engine_module._iter_participant_statuses(out)) == ["failed", "completed", "partial", "completed"]
    deep = {"status": "completed"}
    for _ in range(100_000):
        deep = {"status": "completed", "next": [deep]}
    assert len(list(engine_module._iter_participant_statuses(deep))) == 100_001
    seen = {id(shared)}
    assert list(engine_module._iter_participant_statuses({"a": shared}, seen)) == []
    r = CollaborationResult(output={"a": shared, "b": shared}, status="")
    assert InMemoryCollaborationEngine._derive_status(r) == "completed"


@pytest.mark.parametrize("error, text", [
    (SwarmError("swarm broke"), "swarm broke"), (RuntimeError("plain"), "plain"), (KeyError("k"), "'k'")])
async def test_strategy_errors_become_failed_results(error, text):
    async def executor(p, t):
        raise error

    rec = Recorder()
    e = InMemoryCollaborationEngine(executor, rec)
    res = await e.collaborate(req())
    assert res.status == "failed" and res.metadata == {"error": text} and res.output == {}
    assert [n for n, _ in rec.events] == ["swarm.collaboration.started"]
    assert await e.get_status("r1") == "failed"


async def test_strategy_without_execute_fails_after_started():
    class Broken:
        def name(self):
            return "broken"

    ext = OrganizationExtensionRegistry()
    ext.register_collaboration(Broken())
    rec = Recorder()
    e = InMemoryCollaborationEngine(Script(), rec, extensions=ext)
    res = await e.collaborate(req(strategy="broken"))
    assert res.status == "failed" and "execute" in res.metadata["error"]
    assert [n for n, _ in rec.events] == ["swarm.collaboration.started"]


@pytest.mark.parametrize("exc", [KeyboardInterrupt, SystemExit])
async def test_interrupts_pass_through(exc):
    class Interrupting:
        name = "interrupting"

        async def execute(self, request, executor, session):
            raise exc()

    e = InMemoryCollaborationEngine(Script(), strategies={"interrupting": Interrupting()})
    with pytest.raises(exc):
        await e.collaborate(req(strategy="interrupting"))
    assert await e.get_status("r1") == "running"


async def test_cancellation_passes_through_and_leaves_running():
    gates = {"a": asyncio.Event(), "b": asyncio.Event()}
    ex = Script(gates=gates)
    rec = Recorder()
    e = InMemoryCollaborationEngine(ex, rec)
    task = asyncio.ensure_future(e.collaborate(req()))
    await settle()
    assert await e.get_status("r1") == "running"
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    await settle()
    assert sorted(ex.cancelled) == ["a", "b"] and leftover_tasks() == set()
    assert await e.get_status("r1") == "running" and len(rec.events) == 1


async def test_event_handler_failures_propagate():
    emitter = EventEmitter()

    def boom(event):
        raise RuntimeError("handler")

    emitter.on("swarm.collaboration.started", boom)
    ex = Script()
    e = InMemoryCollaborationEngine(ex, emitter)
    with pytest.raises(RuntimeError, match="handler"):
        await e.collaborate(req())
    assert ex.calls == [] and await e.get_status("r1") == "running"
    emitter2 = EventEmitter()
    got = []
    emitter2.on("swarm.collaboration.started", lambda ev: got.append((ev.name, ev.data)))
    emitter2.on("swarm.collaboration.completed", boom)
    e2 = InMemoryCollaborationEngine(Script(), emitter2)
    with pytest.raises(RuntimeError):
        await e2.collaborate(req())
    assert got == [("swarm.collaboration.started", {"request_id": "r1", "strategy": "peer_to_peer"})]
    assert await e2.get_status("r1") == "completed"


async def test_scoped_executor_and_no_executor_error():
    e = InMemoryCollaborationEngine()
    with pytest.raises(SwarmError, match="no participant executor configured"):
        e._run_scoped("r")
    ex = Script()
    scoped = InMemoryCollaborationEngine(ex)._run_scoped("run", "T")
    original = {"k": 1, "_swarm_tenant": "spoofed"}
    assert await scoped("p", original) == {"output": "p!", "status": "completed"}
    assert ex.inputs == [{"k": 1, "_swarm_tenant": "T", "_swarm_run_id": "run"}] and original["_swarm_tenant"] == "spoofed"

    def plain(p, t):
        return {}

    with pytest.raises(TypeError, match="asynchronous"):
        InMemoryCollaborationEngine(plain)._run_scoped("r")("p", {})
    res = await InMemoryCollaborationEngine(plain).collaborate(req())
    assert res.status == "failed" and "asynchronous" in res.metadata["error"]


# ---- status table -----------------------------------------------------------------------------------

class Gated:
    """A strategy whose run waits for its request id's gate; its output carries `status`."""

    def __init__(self):
        self.gates = {}

    name = "gated"

    async def execute(self, request, executor, session):
        gate = self.gates.setdefault(request.request_id, asyncio.Event())
        await gate.wait()
        return done(request, {})


def warnings_of(caplog):
    return [r.getMessage() for r in caplog.records if r.name == LOGGER and r.levelno == logging.WARNING]


@pytest.mark.parametrize("cap", [None, 0, -1])
async def test_no_cap_grows_without_warnings(cap, caplog):
    e = InMemoryCollaborationEngine(Script(), max_status_entries=cap)
    for i in range(5):
        await e.collaborate(req(f"r{i}"))
    assert len(e.namespaces()["__default__"]) == 5 and warnings_of(caplog) == []


class Whole:
    def __index__(self):
        return 1


@pytest.mark.parametrize("cap", [2.0, "3", [1], 1.5])
def test_a_cap_that_is_not_an_integer_is_refused_at_construction(cap):
    with pytest.raises(TypeError, match=r"^max_status_entries must be an int or None, not " + type(cap).__name__):
        InMemoryCollaborationEngine(Script(), max_status_entries=cap)


async def test_a_cap_with_index_applies():
    e = InMemoryCollaborationEngine(Script(), max_status_entries=Whole())
    for i in range(3):
        assert (await e.collaborate(req(f"r{i}"))).status == "completed"
    assert e.namespaces() == {"__default__": {"r2": "completed"}}


async def test_cap_one_evicts_finished_runs_and_warns_once(caplog):
    g = Gated()
    e = InMemoryCollaborationEngine(Script(), strategies={"gated": g}, max_status_entries=1)
    a = asyncio.ensure_future(e.collaborate(req("A", strategy="gated")))
    b = asyncio.ensure_future(e.collaborate(req("B", strategy="gated")))
    await settle()
    assert e.namespaces() == {"__default__": {"A": "running", "B": "running"}}
    g.gates["A"].set()
    await a
    assert await e.get_status("A") == "unknown" and await e.get_status("B") == "running"
    assert warnings_of(caplog) == [
        "swarm collaboration status table for namespace '__default__' is over max_status_entries=1; finished runs "
        "are being evicted oldest-first, so get_status for one of them now answers 'unknown' rather than what it "
        "reported"]
    g.gates["B"].set()
    await b
    assert e.namespaces() == {"__default__": {"B": "completed"}} and len(warnings_of(caplog)) == 1


async def test_both_warnings_when_running_entries_keep_the_table_over(caplog):
    g = Gated()
    e = InMemoryCollaborationEngine(Script(), strategies={"gated": g}, max_status_entries=1)
    runs = [asyncio.ensure_future(e.collaborate(req(r, strategy="gated"))) for r in ("A", "B")]
    await settle()
    res = await e.collaborate(req("C", strategy="nope"))
    assert res.status == "failed" and e._status["__default__"] == {"A": "running", "B": "running"}
    msgs = warnings_of(caplog)
    assert len(msgs) == 2 and msgs[1] == (
        "swarm collaboration status table holds 2 entries in namespace '__default__', over max_status_entries=1, "
        "and none of the excess has finished \u2014 a running entry is never evicted, so the cap is not enforced "
        "while they run")
    assert e._evicted_warned == {"__default__"} and e._running_warned == {"__default__"}
    for gate in g.gates.values():
        gate.set()
    await asyncio.gather(*runs)
    await e.collaborate(req("D", strategy="nope"), tenant="other")
    await e.collaborate(req("E", strategy="nope"), tenant="other")
    assert len(warnings_of(caplog)) == 3 and "'other'" in warnings_of(caplog)[2]


async def test_cap_two_three_running_then_first_finishes(caplog):
    g = Gated()
    e = InMemoryCollaborationEngine(Script(), strategies={"gated": g}, max_status_entries=2)
    runs = [asyncio.ensure_future(e.collaborate(req(r, strategy="gated"))) for r in ("A", "B", "C")]
    await settle()
    assert len(e._status["__default__"]) == 3 and warnings_of(caplog) == []
    g.gates["A"].set()
    await runs[0]
    assert list(e._status["__default__"]) == ["B", "C"] and len(warnings_of(caplog)) == 1
    for gate in g.gates.values():
        gate.set()
    await asyncio.gather(*runs)


async def test_table_order_and_reruns():
    e = InMemoryCollaborationEngine(Script(), max_status_entries=2)
    for r in ("A", "B"):
        await e.collaborate(req(r))
    await e.collaborate(req("A"))  # keeps its place
    assert list(e._status["__default__"]) == ["A", "B"]
    await e.collaborate(req("C"))  # evicts A, the oldest
    assert list(e._status["__default__"]) == ["B", "C"]
    await e.collaborate(req("A"))  # back at the end
    assert list(e._status["__default__"]) == ["C", "A"]


async def test_tenants_never_cross():
    ex = Script()
    e = InMemoryCollaborationEngine(ex, max_namespaces=2)
    for tenant in ("t1", "t2"):
        for user in ("u1", "u2"):
            await e.collaborate(req(f"{user}-run", participants=[user]), tenant=tenant)
    await e.collaborate(req("u1-run", strategy="nope"), tenant="t2")
    assert await e.get_status("u1-run", tenant="t1") == "completed"
    assert await e.get_status("u1-run", tenant="t2") == "failed"
    assert await e.get_status("u1-run") == "unknown" and await e.get_status("u1-run", tenant="t3") == "unknown"
    assert list(e.namespaces()) == ["t1", "t2"]
    assert {i["_swarm_tenant"] for i in ex.inputs} == {"t1", "t2"}
    with pytest.raises(SwarmCapacityError) as err:
        await e.collaborate(req("x"), tenant="t3")
    assert err.value.code == "SWARM_CAPACITY_EXCEEDED" and err.value.details == {
        "resource": "collaboration namespace", "limit": 2}
    assert "t3" not in e.namespaces()
    assert (await e.collaborate(req("x"))).status == "completed"  # the default namespace is not counted
    for bad, err_type in [(7, TypeError), ("__default__", ValueError)]:
        with pytest.raises(err_type):
            await e.collaborate(req("y"), tenant=bad)
        with pytest.raises(err_type):
            await e.get_status("y", tenant=bad)


async def test_namespaces_are_copies():
    e = InMemoryCollaborationEngine(Script())
    await e.collaborate(req("A"), tenant="t")
    snap = e.namespaces()
    snap["t"]["A"] = "changed"
    snap["new"] = {}
    await e.collaborate(req("B"), tenant="t")
    assert e.namespaces() == {"t": {"A": "completed", "B": "completed"}} and snap["t"] == {"A": "changed"}
    assert e._read_statuses("never") == {} and "never" not in e.namespaces()
