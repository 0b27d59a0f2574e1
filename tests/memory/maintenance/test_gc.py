import datetime as dt

import pytest

from maintenance_support import make, put_all
from quarlo.memory import gc as gc_module
from quarlo.memory.gc import GarbageCollector, get_emitter

OLD = dt.datetime.now() - dt.timedelta(hours=2)


@pytest.fixture
def events():
    seen = []
    emitter = get_emitter()

    async def on_start(event):
        seen.append((event.name, event.data))

    async def on_done(event):
        seen.append((event.name, event.data))

    emitter.on("memory_gc_started", on_start)
    emitter.on("memory_gc_completed", on_done)
    yield seen
    emitter.off("memory_gc_started", on_start)
    emitter.off("memory_gc_completed", on_done)


async def seed(backend):
    for t in ("t1", "t2"):
        for u in ("u1", "u2"):
            await put_all(backend, make(f"{u}-gone", tenant=t, user_id=u, ttl=60, created_at=OLD),
                          make(f"{u}-kept", tenant=t, user_id=u, ttl=None, created_at=OLD))


async def test_collect_tenant_stays_in_its_tenant(backend, events):
    await seed(backend)
    assert await GarbageCollector(backend).collect_tenant("t1") == 2
    assert await GarbageCollector(backend).collect_tenant("t1") == 0
    assert events[:2] == [("memory_gc_started", {"scope": "tenant", "tenant": "t1"}),
                      ("memory_gc_completed", {"deleted": 2, "tenant": "t1"})]
    assert await GarbageCollector(backend).collect_tenant("t2") == 2  # the other tenant's were left alone
    assert await backend.get("u1-kept", tenant="t2") is not None


async def test_collect_sweeps_every_tenant(backend, events):
    await seed(backend)
    assert await GarbageCollector(backend).collect() == 4
    assert await GarbageCollector(backend).collect() == 0
    assert events[-2:] == [("memory_gc_started", {"scope": "all"}), ("memory_gc_completed", {"deleted": 0})]
    assert await backend.get("u2-kept", tenant="t2") is not None


class Failing:
    def __init__(self):
        self.args = []

    async def delete_expired(self, *args, **kwargs):
        self.args.append((args, kwargs))
        raise OSError("store down")


async def test_collect_passes_no_tenant_and_failure_propagates(events):
    backend = Failing()
    with pytest.raises(OSError, match="store down"):
        await GarbageCollector(backend).collect()
    assert backend.args == [((), {})]
    assert events == [("memory_gc_started", {"scope": "all"})]


async def test_handler_error_reaches_caller_after_deletion(backend):
    await seed(backend)

    async def boom(event):
        raise RuntimeError("handler failed")

    get_emitter().on("memory_gc_completed", boom)
    try:
        with pytest.raises(RuntimeError, match="handler failed"):
            await GarbageCollector(backend).collect_tenant("t2")
    finally:
        get_emitter().off("memory_gc_completed", boom)
    assert await GarbageCollector(backend).collect_tenant("t2") == 0


async def test_without_emitter_or_logger(backend, monkeypatch):
    await seed(backend)
    monkeypatch.setattr(gc_module, "_emitter", None)
    collector = GarbageCollector(backend)
    collector._log = None
    assert await collector.collect() == 4


class Recorder:
    def __init__(self):
        self.records = []

    def debug(self, event, **fields):
        self.records.append((event, fields))


async def test_debug_records(backend):
    await seed(backend)
    collector = GarbageCollector(backend)
    assert collector._log is not None
    collector._log = Recorder()
    await collector.collect_tenant("t1")
    await collector.collect()
    assert collector._log.records == [
        ("collect_tenant_start", {"tenant": "t1"}), ("collect_tenant_complete", {"tenant": "t1", "deleted": 2}),
        ("collect_start", {}), ("collect_complete", {"deleted": 2})]
