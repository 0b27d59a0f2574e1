"""The memory runtime facade end to end: every operation on the in-memory and SQLite stores (a real
file), events, direct reads with their timing, and the cross-tenant matrix of every pipeline."""
import asyncio
import datetime as dt
import gc
import sqlite3
import threading

import pytest

import quarlo._bridge_testing as bridge_testing
from quarlo.events.emitter import EventEmitter
from quarlo.memory import MemoryOperationResult, MemoryRuntime
from quarlo.memory.contracts import MemorySearchQuery
from quarlo.memory.backend import InMemoryBackend
from quarlo.memory.backend.sqlite import SQLiteBackend
from quarlo.memory.graph import MemoryGraph
from quarlo.memory.intelligence import IntelligenceEngine
from quarlo.memory.pipeline import (DeletePipeline, FeedbackPipeline, MemoryOperation, MemoryPipeline, PipelineRegistry,
                                    PipelineResult)
from quarlo.memory.pipeline.archive import ArchivePipeline
from quarlo.memory.pipeline.instrumented import InstrumentedPipeline, MemoryMetrics
from quarlo.memory.pipeline.restore import RestorePipeline
from quarlo.memory.pipeline.search import SearchPipeline
from quarlo.memory.pipeline.store import StorePipeline
from quarlo.memory.pipeline.update import UpdatePipeline
from quarlo.memory.quota import QuotaEnforcer
from quarlo.memory.record import MemoryRecord
from quarlo.memory.repositories import MemoryReadRepository, MemoryWriteRepository
from quarlo.memory.tenant import TenantContext
from quarlo.memory.types import LifecycleState, MemoryType
import quarlo.memory.runtime as runtime_module


class Collector:
    def __init__(self):
        self.points = []

    def export_metrics(self, points):
        self.points.extend(points)


class Stack:
    """The memory runtime composed the way the service container composes it."""

    def __init__(self, backend, default_max_records=None):
        self.backend = backend
        self.read, self.write = MemoryReadRepository(backend), MemoryWriteRepository(backend)
        self.graph = MemoryGraph()
        self.metrics, self.collector = MemoryMetrics(), Collector()
        intel = IntelligenceEngine()
        self.registry = PipelineRegistry()
        pipelines = [
            StorePipeline(self.write, intel, quota_enforcer=QuotaEnforcer(self.read), graph=self.graph,
                          default_max_records=default_max_records, read_repo=self.read),
            UpdatePipeline(self.write, self.read, intel),
            DeletePipeline(self.write, self.read, graph=self.graph),
            ArchivePipeline(self.write, self.read),
            RestorePipeline(self.write, self.read),
            FeedbackPipeline(None, self.read, self.write),
        ]
        for p in pipelines:
            self.registry.register(p.name, InstrumentedPipeline(p, metrics=self.metrics, collector=self.collector))
        self.rt = MemoryRuntime(self.registry, self.read, metrics=self.metrics, collector=self.collector)


@pytest.fixture(params=["memory", "sqlite"])
def stack(request, tmp_path):
    if request.param == "memory":
        yield Stack(InMemoryBackend())
    else:
        yield Stack(SQLiteBackend(tmp_path / "memory.db"))


def record(id, tenant="t1", user="u1", content=None, **kw):
    now = dt.datetime.now().replace(microsecond=0)
    return MemoryRecord(id=id, content=content or ("memory %s of %s" % (id, tenant)), memory_type=MemoryType.FACT,
                        tenant=tenant, version=1, metadata={}, created_at=now, updated_at=now, user_id=user, **kw)


def ctx(tenant="t1", user="u1", *permissions):
    return TenantContext(tenant, user_id=user, permissions=list(permissions))


@pytest.fixture
def events():
    """Every memory operation event, recorded by handlers on the process-wide emitter that come off
    it again when the test ends."""
    seen = []
    emitter = runtime_module._events

    def registered():
        return {name: regs for name, regs in emitter._handlers.items() if regs}

    before = registered()
    names = ["memory.%s%s" % (op.value, suffix)
             for op in MemoryOperation for suffix in (".started", ".completed", ".failed")]
    handlers = [(name, lambda event, name=name: seen.append((name, dict(event.data)))) for name in names]
    for name, handler in handlers:
        emitter.on(name, handler)
    yield seen
    for name, handler in handlers:
        emitter.off(name, handler)
    assert registered() == before


async def test_every_operation_end_to_end(stack, events):
    rt, c = stack.rt, ctx()
    stored = await rt.store(record("m1"), c)
    assert stored.success and stored.metadata == {"version": 1}
    assert (await rt.get("m1", "t1")).lifecycle == LifecycleState.CREATED

    changed = record("m1", content="an edited memory")
    updated = await rt.update(changed, c, 1)
    assert updated.success and updated.data.previous_version == "m1@v1"
    snapshot = await rt.get("m1@v1", "t1")
    assert snapshot.is_archived and snapshot.metadata["superseded_by"] == "m1"
    conflict = await rt.update(record("m1"), c, 7)
    assert (conflict.success, conflict.error_code) == (False, "MemoryConflictError")
    assert conflict.error.startswith("Memory 'm1' conflict: expected_version 7 does not match the stored version 1")
    assert "set the new record's version yourself" in conflict.error

    archived = await rt.archive("m1", c)
    assert archived.success and archived.metadata == {"version": 1}
    got = await rt.get("m1", "t1")
    assert got.is_archived and got.lifecycle == LifecycleState.ARCHIVED and got.archived_at.tzinfo is None

    restored = await rt.restore("m1", c)
    assert restored.success
    got = await rt.get("m1", "t1")
    assert not got.is_archived and got.archived_at is None and got.lifecycle == LifecycleState.UPDATED

    before = got.importance_score
    fb = await rt.feedback("m1", "relevant", c, comment="useful", metadata={"k": 1})
    assert fb.success and fb.metadata["importance_adjusted"] is True
    assert fb.data.user_id == "u1" and fb.data.metadata == {"k": 1}
    got = await rt.get("m1", "t1")
    assert got.importance_score == pytest.approx(min(1.0, before + 0.05)) and got.version == 2

    deleted = await rt.delete("m1", c)
    assert deleted.success and deleted.data is None and deleted.metadata == {}
    got = await rt.get("m1", "t1")
    assert got.is_deleted and got.lifecycle == LifecycleState.DELETED
    assert got.deleted_at.tzinfo is not None and got.updated_at.tzinfo is not None
    again = await rt.archive("m1", c)
    assert again.error_code == "ValueError" and "archiving a tombstone" in again.error
    # A deleted record (aware UTC stamps) and live ones (naive local stamps) still order and window.
    await rt.store(record("m2"), c)
    window = await stack.read.find_ordered_window(tenant="t1", fetch_limit=10,
                                                  before=dt.datetime.now() + dt.timedelta(days=1))
    assert {r.id for r in window} >= {"m1", "m2"}

    names = [name for name, _ in events]
    assert names[:2] == ["memory.store.started", "memory.store.completed"]
    assert events[0][1] == {"trace_id": ""} and events[1][1] == {"success": True, "trace_id": ""}
    assert ("memory.update.completed", {"success": False, "trace_id": ""}) in events
    ops = {op: s["count"] for op, s in stack.metrics.stats().items()}
    assert ops["store"] == 2 and ops["update"] == 2 and ops["get"] >= 5
    assert {p.labels["operation"] for p in stack.collector.points} >= {"store", "update", "get", "delete"}


async def test_sqlite_file_keeps_the_results(tmp_path):
    path = tmp_path / "kept.db"
    first = Stack(SQLiteBackend(path))
    c = ctx()
    await first.rt.store(record("m1"), c)
    await first.rt.archive("m1", c)
    await first.rt.store(record("m2"), c)
    await first.rt.delete("m2", c)
    second = Stack(SQLiteBackend(path))
    a, d = await second.rt.get("m1", "t1"), await second.rt.get("m2", "t1")
    assert a.is_archived and a.lifecycle == LifecycleState.ARCHIVED
    assert d.is_deleted and d.deleted_at.tzinfo is not None
    assert sorted(r.id for r in await second.rt.all("t1")) == ["m1", "m2"]


async def test_facade_refuses_a_missing_context(stack):
    rt = stack.rt
    calls = [rt.store(record("m1"), None), rt.update(record("m1"), None, 1), rt.delete("m1", None),
             rt.archive("m1", None), rt.restore("m1", None), rt.feedback("m1", "relevant", None),
             rt.search(None, None), rt.consolidate("t1", None), rt.navigate(context=None)]
    for call in calls:
        with pytest.raises(ValueError, match="requires the caller's tenant context"):
            await call
    assert await rt.all("t1") == []


async def test_store_refusals(stack):
    rt = stack.rt
    wrong = await rt.store(record("m1", tenant="t2"), ctx("t1"))
    assert wrong.error_code == "ValueError"
    assert wrong.error == ("record.tenant 't2' does not match the context's tenant 't1' \u2014 a scoped store "
                           "cannot write into another tenant")
    empty = await rt.store(record("", content=""), ctx())
    assert (empty.error, empty.error_code) == ("record.id is required", "ValueError")
    await rt.store(record("m1", user="u1"), ctx())
    steal = await rt.store(record("m1", user="u2"), ctx("t1", "u2"))
    assert (steal.error, steal.error_code) == ("Permission denied for memory 'm1'", "MemoryPermissionError")
    assert (await rt.get("m1", "t1")).user_id == "u1"


async def test_quota_default_limit_and_scope(tmp_path):
    from quarlo.memory.contracts import MemoryScope
    from quarlo.memory.pipeline import StoreRequest

    s = Stack(InMemoryBackend(), default_max_records=2)
    c = ctx()
    for i in range(2):
        assert (await s.rt.store(record("m%d" % i), c)).success
    full = await s.rt.store(record("m9"), c)
    assert full.error_code == "MemoryQuotaError" and full.error.startswith("Memory quota exceeded for 't1': 2 ")
    store = s.registry.get(MemoryOperation.STORE)
    lifted = await store.execute(StoreRequest(record=record("m9"), context=c,
                                              scope=MemoryScope("t1", max_memories=None)))
    assert lifted.error_code == "MemoryQuotaError"  # a request's scope cannot lift the configured limit
    other = await store.execute(StoreRequest(record=record("m9"), context=c, scope=MemoryScope("t2")))
    assert other.error_code == "ValueError" and "does not match record.tenant" in other.error
    assert await s.rt.get("m9", "t1") is None


async def test_concurrent_stores_cannot_pass_the_quota_together():
    s = Stack(InMemoryBackend(), default_max_records=3)
    results = await asyncio.gather(*(s.rt.store(record("m%d" % i), ctx()) for i in range(8)))
    assert sum(r.success for r in results) == 3
    assert len(await s.rt.all("t1")) == 3


async def test_cancelled_calls_hold_no_lock_and_never_reach_the_store(tmp_path):
    """400 stores and searches cancelled while every worker thread is held: the tenant's quota lock is
    free at once, none of their store work runs once the workers are let go, and the next store and
    search answer as if the cancelled calls had never been made."""
    backend = SQLiteBackend(tmp_path / "memory.db")
    read, write = MemoryReadRepository(backend), MemoryWriteRepository(backend)
    quota = QuotaEnforcer(read)
    registry = PipelineRegistry()
    registry.register(MemoryOperation.STORE, StorePipeline(write, IntelligenceEngine(), quota_enforcer=quota,
                                                           default_max_records=10_000, read_repo=read))
    registry.register(MemoryOperation.SEARCH, SearchPipeline(read))
    rt, c = MemoryRuntime(registry, read), ctx()
    for i in range(40):
        words = "cat dog" if i % 3 else "fish"
        assert (await rt.store(record("m%d" % i, content="note %d %s" % (i, words)), c)).success
    query = MemorySearchQuery(text="cat dog", limit=10)
    before = [r.id for r in (await rt.search(query, c)).data.items]
    served = backend._blends_served

    gate = threading.Event()
    # More blocked jobs than the pool has threads: the cancelled calls' store jobs queue behind them.
    held = [asyncio.ensure_future(bridge_testing.call_on_worker(gate.wait)) for _ in range(64)]
    # While every worker is held, a search over the small, current caches is answered at once
    # without one.
    assert [r.id for r in (await rt.search(query, c)).data.items] == before
    served += 1
    # Another connection's commit: bringing the caches up to date is left to a worker, so the
    # searches below wait for one like the stores.
    with sqlite3.connect(tmp_path / "memory.db") as other:
        other.execute("INSERT INTO memory_records (id, content, memory_type, tenant, created_at, updated_at) "
                      "VALUES ('o1', 'cat dog', 'fact', 'other', '2024-05-01T10:00:00', '2024-05-01T10:00:00')")
    calls = [asyncio.ensure_future(rt.store(record("x%d" % i, content="cat dog %d" % i), c) if i % 2 == 0
                                   else rt.search(query, c)) for i in range(400)]
    await asyncio.sleep(0)  # every call is waiting on the store, a worker or the tenant's lock
    for task in calls:
        task.cancel()
    results = await asyncio.gather(*calls, return_exceptions=True)
    assert all(isinstance(r, asyncio.CancelledError) for r in results)
    assert not quota.tenant_lock("t1").locked()
    gate.set()
    assert await asyncio.gather(*held) == [True] * 64

    stored = await rt.store(record("after", content="note after fish"), c)
    assert stored.success
    after = await rt.search(query, c)
    assert [r.id for r in after.data.items] == before
    # The only rankings and writes since are the two calls above: no cancelled call reached the store.
    assert backend._blends_served == served + 1
    assert await backend.count("t1") == 41 and await backend.get("x0", "t1") is None
    backend.close()


TENANTS = ("ta", "tb")
USERS = ("u1", "u2")


async def seed(stack):
    for t in TENANTS:
        for u in USERS:
            r = await stack.rt.store(record("shared-" + u, tenant=t, user=u), ctx(t, u))
            assert r.success


@pytest.mark.parametrize("operation", ["store", "update", "delete", "archive", "restore", "feedback"])
async def test_cross_tenant_matrix(stack, operation):
    """Two tenants with two users each and the same ids in both: no operation crosses a tenant."""
    await seed(stack)
    rt = stack.rt
    snapshot = {(t, u): (await rt.get("shared-" + u, t)).to_dict() for t in TENANTS for u in USERS}
    if operation == "restore":
        for t in TENANTS:
            for u in USERS:
                await rt.archive("shared-" + u, ctx(t, u))
        snapshot = {(t, u): (await rt.get("shared-" + u, t)).to_dict() for t in TENANTS for u in USERS}
    caller = ctx("ta", "u1", "memory:admin")
    target = "shared-u2"  # held by u2 in both tenants
    if operation == "store":
        result = await rt.store(record(target, tenant="ta", user="u2", content="replaced"), caller)
        foreign = await rt.store(record(target, tenant="tb", user="u2", content="replaced"), caller)
        assert not foreign.success and foreign.error_code == "ValueError"
    elif operation == "update":
        result = await rt.update(record(target, tenant="ta", user="u2", content="changed"), caller, 1)
        foreign = await rt.update(record(target, tenant="tb", user="u2", content="changed"), caller, 1)
        assert not foreign.success and foreign.error_code == "ValueError"
    elif operation == "feedback":
        result = await rt.feedback(target, "not_relevant", caller)
    else:
        result = await getattr(rt, operation)(target, caller)
    assert result.success, result
    # The other tenant's records are untouched, byte for byte.
    for u in USERS:
        assert (await rt.get("shared-" + u, "tb")).to_dict() == snapshot[("tb", u)]
    # The caller's own tenant changed only the target.
    assert (await rt.get("shared-u1", "ta")).to_dict() == snapshot[("ta", "u1")]
    # Without the permission a user of the same tenant cannot act on another user's record.
    plain = ctx("ta", "u1")
    if operation == "store":
        denied = await rt.store(record("shared-u2", tenant="ta", user="u1"), plain)
        assert denied.error_code == "MemoryPermissionError"
    if operation in ("delete", "archive", "restore"):
        if operation == "restore":
            await rt.archive("shared-u2", ctx("ta", "u2"))
        denied = await getattr(rt, operation)("shared-u2", plain)
        assert denied.error_code in ("MemoryPermissionError", "ValueError")
    # A context of tenant tb sees no record of ta by id that only ta has.
    await rt.store(record("only-a", tenant="ta"), ctx("ta"))
    missing = await rt.delete("only-a", ctx("tb", "u1", "memory:admin"))
    assert (missing.error_code, missing.error) == ("MemoryNotFoundError", "Memory 'only-a' not found")


async def test_events_for_failures_and_missing_pipelines(stack, events):
    from quarlo.memory.pipeline import MemoryPipeline

    class Raising(MemoryPipeline):
        name = property(lambda self: MemoryOperation.SEARCH)

        async def execute(self, request):
            raise LookupError("index gone")

    rt = stack.rt
    missing = await rt.navigate(context=ctx())
    assert (missing.error, missing.error_code) == ("Pipeline not registered", "PIPELINE_NOT_FOUND")
    assert events == []
    stack.registry.register(MemoryOperation.STORE, Raising())  # registered after the facade was built
    failed = await rt.store(record("m1"), ctx())
    assert (failed.success, failed.error, failed.error_code) == (False, "index gone", "LookupError")
    assert events == [("memory.search.started", {"trace_id": ""}), ("memory.search.failed", {"error": "index gone"})]


class OwnEmit(EventEmitter):
    """An emitter whose emit is its own: it sees every emission, handlers or none."""

    def __init__(self, seen):
        super().__init__()
        self.seen = seen

    async def emit(self, event, data=None):
        self.seen.append((event, dict(data)))


class StandIn:
    def __init__(self, seen):
        self.seen = seen

    async def emit(self, event, data=None):
        self.seen.append((event, dict(data)))


@pytest.mark.parametrize("stand_in", [OwnEmit, StandIn], ids=["subclass", "plain object"])
async def test_an_emitter_of_the_applications_own_sees_every_event_without_handlers(stack, monkeypatch, stand_in):
    seen = []
    monkeypatch.setattr(runtime_module, "_events", stand_in(seen))
    assert (await stack.rt.store(record("m1"), ctx())).success
    assert seen == [("memory.store.started", {"trace_id": ""}),
                    ("memory.store.completed", {"success": True, "trace_id": ""})]


async def test_a_handler_added_or_removed_between_calls_is_honoured(stack):
    seen, emitter = [], runtime_module._events
    handler = lambda event: seen.append(event.name)  # noqa: E731
    await stack.rt.store(record("m1"), ctx())
    emitter.on("memory.store.completed", handler)
    try:
        await stack.rt.store(record("m2"), ctx())
    finally:
        emitter.off("memory.store.completed", handler)
    await stack.rt.store(record("m3"), ctx())
    assert seen == ["memory.store.completed"]


async def test_completed_handler_error_becomes_a_failed_result(stack):
    seen = []

    def explode(event):
        raise RuntimeError("subscriber broke")

    def record_failure(event):
        seen.append(event.data)

    runtime_module._events.on("memory.archive.completed", explode)
    runtime_module._events.on("memory.archive.failed", record_failure)
    try:
        await stack.rt.store(record("m1"), ctx())
        result = await stack.rt.archive("m1", ctx())
    finally:
        runtime_module._events.off("memory.archive.completed", explode)
        runtime_module._events.off("memory.archive.failed", record_failure)
    assert (result.success, result.error, result.error_code) == (False, "subscriber broke", "RuntimeError")
    assert (await stack.rt.get("m1", "t1")).is_archived  # the pipeline's work stands
    assert seen[-1] == {"error": "subscriber broke"}


async def test_direct_reads_time_and_pass_errors(stack):
    class Broken:
        async def get(self, id, tenant=None):
            raise OSError("disk")

    rt = MemoryRuntime(stack.registry, Broken(), metrics=stack.metrics, collector=stack.collector)
    with pytest.raises(OSError):
        await rt.get("x")
    assert stack.collector.points[-1].labels == {"operation": "get", "status": "error"}
    assert await stack.rt.get("nothing") is None
    assert stack.collector.points[-1].labels == {"operation": "get", "status": "ok"}
    bare = MemoryRuntime(stack.registry, stack.read)
    assert bare.metrics is None and await bare.get_batch(["a"], "t1") == []


async def test_direct_reads_without_a_collector_still_fill_the_histograms(stack):
    error = OSError("disk")

    class Broken:
        async def get(self, id, tenant=None):
            raise error

    metrics = MemoryMetrics()
    await stack.rt.store(record("m1"), ctx())
    rt = MemoryRuntime(stack.registry, stack.read, metrics=metrics)
    assert (await rt.get("m1", "t1")).id == "m1"
    assert await rt.get("absent", "t1") is None
    assert [r.id for r in await rt.get_batch(["m1"], "t1")] == ["m1"]
    broken = MemoryRuntime(stack.registry, Broken(), metrics=metrics)
    with pytest.raises(OSError) as caught:
        await broken.get("x")
    assert caught.value is error
    stats = metrics.stats()
    assert (stats["get"]["count"], stats["get_batch"]["count"]) == (3, 1)


async def test_direct_read_histogram_error_reaches_the_caller(stack):
    collector = Collector()
    rt = MemoryRuntime(stack.registry, stack.read, metrics=MemoryMetrics([]), collector=collector)
    for read in (rt.get("m1", "t1"), rt.get_batch(["m1"], "t1"), rt.all("t1")):
        with pytest.raises(ValueError, match="bounds must be non-empty"):
            await read
    assert collector.points == []


def test_operation_result_text():
    assert str(MemoryOperationResult(True)) == "MemoryOperationResult(success=True, memory_id=None, error=None)"
    r = MemoryOperationResult(False, "it's", "bad", metadata={"x": 1})
    assert repr(r) == "MemoryOperationResult(success=False, memory_id=\"it's\", error='bad')"
    assert r.metadata == {"x": 1}


async def test_eager_collection_keeps_the_stack_sound():
    old = gc.get_threshold()
    gc.set_threshold(1, 1, 1)
    try:
        s = Stack(InMemoryBackend())
        for i in range(20):
            await s.rt.store(record("m%d" % i), ctx())
            await s.rt.archive("m%d" % i, ctx())
        gc.collect()
        assert len(await s.rt.all("t1")) == 20
    finally:
        gc.set_threshold(*old)


async def test_both_time_forms_meet_without_raising(stack):
    """A record stamped in aware UTC and one in naive local time: expiry, ordering and windows work."""
    c = ctx()
    now = dt.datetime.now().replace(microsecond=0)
    aware = (now - dt.timedelta(minutes=5)).astimezone(dt.timezone.utc)
    older = record("aware", ttl=3600)
    older.created_at = older.updated_at = aware
    assert (await stack.rt.store(older, c)).success
    assert (await stack.rt.store(record("naive", ttl=3600), c)).success
    window = await stack.read.find_ordered_window(tenant="t1", fetch_limit=5, before=now + dt.timedelta(minutes=1))
    assert [r.id for r in window] == ["naive", "aware"]
    assert await stack.read.count("t1") == 2
    assert not any(r.is_expired() for r in await stack.rt.all("t1"))


async def test_started_handler_error_reaches_the_caller_and_the_pipeline_does_not_run(stack):
    await stack.rt.store(record("m1"), ctx())

    def refuse(event):
        raise PermissionError("not now")

    runtime_module._events.on("memory.delete.started", refuse)
    try:
        with pytest.raises(PermissionError):
            await stack.rt.delete("m1", ctx())
    finally:
        runtime_module._events.off("memory.delete.started", refuse)
    assert not (await stack.rt.get("m1", "t1")).is_deleted


class Recorder(MemoryPipeline):
    """A pipeline standing in for one operation: it keeps the requests it is given."""

    def __init__(self, operation):
        self.operation, self.requests = operation, []

    @property
    def name(self):
        return self.operation

    async def execute(self, request):
        self.requests.append(request)
        return PipelineResult.ok(None)


@pytest.fixture
def recorded(stack):
    pipelines = {}
    for op in (MemoryOperation.CONSOLIDATE, MemoryOperation.SEARCH, MemoryOperation.NAVIGATE, MemoryOperation.FEEDBACK):
        pipelines[op] = Recorder(op)
        stack.registry.register(op, pipelines[op])
    return pipelines


def entry_points(rt, c):
    from quarlo.memory.contracts import MemorySearchQuery
    return {
        "store": lambda: rt.store(record("m1"), c),
        "search": lambda: rt.search(MemorySearchQuery(text="x"), c),
        "feedback": lambda: rt.feedback("m1", "relevant", c),
        "update": lambda: rt.update(record("m1"), c, 1),
        "delete": lambda: rt.delete("m1", c),
        "archive": lambda: rt.archive("m1", c),
        "restore": lambda: rt.restore("m1", c),
        "consolidate": lambda: rt.consolidate("t1", c),
        "navigate": lambda: rt.navigate(context=c),
    }


@pytest.mark.parametrize("bad, text", [({"tenant_id": "t1"}, "must be TenantContext, not dict"),
                                       ("t1", "must be TenantContext, not str")])
async def test_facade_refuses_a_context_of_the_wrong_type(stack, recorded, bad, text):
    for name, call in entry_points(stack.rt, bad).items():
        with pytest.raises(TypeError, match=r"MemoryRuntime\.%s\(\) argument 'context' %s" % (name, text)):
            await call()
    assert all(p.requests == [] for p in recorded.values()) and await stack.rt.all() == []


@pytest.mark.parametrize("tenant", [None, ""])
async def test_facade_refuses_a_context_without_a_tenant(stack, recorded, tenant):
    for name, call in entry_points(stack.rt, TenantContext(tenant, user_id="u1")).items():
        with pytest.raises(ValueError, match="context.tenant_id must be a non-empty str, got %r" % tenant):
            await call()
    assert all(p.requests == [] for p in recorded.values()) and await stack.rt.all() == []


async def test_facade_refuses_arguments_of_the_wrong_type(stack, recorded):
    from quarlo.memory.contracts import MemorySearchQuery
    rt, c = stack.rt, ctx()
    cases = [
        (rt.store({"id": "m1"}, c), "store", "record", "MemoryRecord, not dict"),
        (rt.search("find me", c), "search", "query", "MemorySearchQuery, not str"),
        (rt.search(MemorySearchQuery(text=42), c), "search", "query.text", "str or None, not int"),
        (rt.feedback(7, "relevant", c), "feedback", "result_id", "str, not int"),
        (rt.feedback("m1", "relevant", c, metadata=[("k", 1)]), "feedback", "metadata", "dict or None, not list"),
        (rt.update(record("m1"), c, "1"), "update", "expected_version", "int, not str ('1')"),
        (rt.delete(None, c), "delete", "memory_id", "str, not NoneType"),
        (rt.consolidate(["t1"], c), "consolidate", "tenant", "str, not list"),
        (rt.navigate("5", context=c), "navigate", "limit", "int, not str ('5')"),
        (rt.navigate(before="2024-01-01", context=c), "navigate", "before", "datetime.datetime or None, not str"),
        (rt.get(1, "t1"), "get", "id", "str, not int"),
        (rt.get_batch("m1", "t1"), "get_batch", "ids", "a list of str, not str"),
        (rt.all(tenant=b"t1"), "all", "tenant", "str or None, not bytes"),
    ]
    for call, name, argument, accepted in cases:
        with pytest.raises(TypeError) as raised:
            await call
        assert str(raised.value) == "MemoryRuntime.%s() argument '%s' must be %s" % (name, argument, accepted)
    assert all(p.requests == [] for p in recorded.values())


async def test_consolidate_acts_only_on_the_contexts_tenant_with_the_right(stack, recorded):
    rt, pipeline = stack.rt, recorded[MemoryOperation.CONSOLIDATE]
    with pytest.raises(ValueError, match="tenant 't2' does not match the context's tenant 't1'"):
        await rt.consolidate("t2", ctx("t1", "u1", "memory:admin"))
    denied = await rt.consolidate("t1", ctx("t1", "u1"))
    assert (denied.success, denied.error_code) == (False, "MemoryPermissionError")
    assert "needs the permission 'memory:admin' or 'memory:consolidate'" in denied.error
    assert pipeline.requests == []
    for right in ("memory:admin", "memory:consolidate"):
        assert (await rt.consolidate("t1", ctx("t1", "u1", right))).success
    assert [r.tenant for r in pipeline.requests] == ["t1", "t1"]


async def test_feedback_request_gets_a_copy_of_the_callers_metadata(stack, recorded):
    mine = {"k": 1}
    assert (await stack.rt.feedback("m1", "relevant", ctx(), metadata=mine)).success
    sent = recorded[MemoryOperation.FEEDBACK].requests[0].metadata
    assert sent == {"k": 1} and sent is not mine
    mine["k"] = 2
    assert sent == {"k": 1}


def test_the_first_store_and_search_import_nothing_on_the_loop(tmp_path):
    """The modules a store and a search use are imported when the pipelines are built, so the first
    call of each executes no module on a step of the caller's loop. In a fresh interpreter, where
    nothing is imported yet."""
    import subprocess
    import sys

    script = tmp_path / "first_calls.py"
    script.write_text(
        "import asyncio, datetime as dt, sys\n"
        "from quarlo.memory.backend.sqlite import SQLiteBackend\n"
        "from quarlo.memory.contracts import MemorySearchQuery\n"
        "from quarlo.memory.intelligence import IntelligenceEngine\n"
        "from quarlo.memory.pipeline import PipelineRegistry\n"
        "from quarlo.memory.pipeline.instrumented import InstrumentedPipeline, MemoryMetrics\n"
        "from quarlo.memory.pipeline.search import SearchPipeline\n"
        "from quarlo.memory.pipeline.store import StorePipeline\n"
        "from quarlo.memory.record import MemoryRecord\n"
        "from quarlo.memory.repositories import MemoryReadRepository, MemoryWriteRepository\n"
        "from quarlo.memory.runtime import MemoryRuntime\n"
        "from quarlo.memory.tenant import TenantContext\n"
        "from quarlo.memory.types import MemoryType\n"
        "async def main():\n"
        f"    backend = SQLiteBackend({str(tmp_path / 'm.db')!r})\n"
        "    read, write = MemoryReadRepository(backend), MemoryWriteRepository(backend)\n"
        "    registry, metrics = PipelineRegistry(), MemoryMetrics()\n"
        "    for p in (StorePipeline(write, IntelligenceEngine(), read_repo=read), SearchPipeline(read)):\n"
        "        registry.register(p.name, InstrumentedPipeline(p, metrics=metrics))\n"
        "    rt = MemoryRuntime(registry, read, metrics=metrics)\n"
        "    ctx = TenantContext('t', user_id='u', permissions=['memory:admin'])\n"
        "    now = dt.datetime.now()\n"
        "    before = set(sys.modules)\n"
        "    stored = await rt.store(MemoryRecord(id='r1', content='budget review', memory_type=MemoryType.FACT,\n"
        "                                         tenant='t', version=1, metadata={}, created_at=now, updated_at=now,\n"
        "                                         user_id='u'), ctx)\n"
        "    found = await rt.search(MemorySearchQuery(text='budget', limit=5), ctx)\n"
        "    assert stored.success and [r.id for r in found.data.items] == ['r1'], (stored, found)\n"
        "    print(sorted(m for m in set(sys.modules) - before if m.startswith('quarlo')))\n"
        "    backend.close()\n"
        "asyncio.run(main())\n")
    done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "[]"
