"""The memory runtime facade on SQLite: storing records through the facade and reading each back by id.

  quarlo: await MemoryRuntime.store(record, context) through the registered store pipeline (wrapped in
          the instrumented pipeline: reset, validation, tenant check, lookup of a stored record of the
          same id with the access check, scoring and classification, trust gate, write), then
          await MemoryRuntime.get(id, tenant) for every record (timed direct read).
  python: sqlite3 on a database with the same tables and indexes: per record the same lookup by id and
          tenant, the same INSERT OR REPLACE of 35 parameters (JSON and ISO texts built with json.dumps
          and isoformat) and a commit; then per id the SELECT by id and tenant and the record built in
          plain Python (a slotted dataclass of the 35 fields, JSON parsed, times parsed with fromisoformat).
Both sides: WAL journal, synchronous=FULL, one commit per record. Rounds of CHUNK records alternate
between the contenders, the order flipped every round, so that both meet the disk in the same state (its
sync times vary with the machine's other work); every round checks that both read back the same records;
each figure is the median of the per-round times, scaled to N records. Goal: quarlo's time at most 1.0x
Python's (a synchronous peer that holds its caller for the whole write; quarlo's write runs on a worker
thread and the loop stays free, which costs one hand-off per write).
"""
import asyncio
import dataclasses
import datetime as dt
import json
import os
import sqlite3
import statistics
import tempfile
import time

from quarlo.memory.backend.sqlite import SQLiteBackend
from quarlo.memory.intelligence import IntelligenceEngine
from quarlo.memory.pipeline import PipelineRegistry
from quarlo.memory.pipeline.instrumented import InstrumentedPipeline, MemoryMetrics
from quarlo.memory.pipeline.store import StorePipeline
from quarlo.memory.record import MemoryRecord
from quarlo.memory.repositories import MemoryReadRepository, MemoryWriteRepository
from quarlo.memory.runtime import MemoryRuntime
from quarlo.memory.tenant import TenantContext
from quarlo.memory.types import MemoryType

N, CHUNK = int(os.environ.get("BENCH_N", "10000")), 250
COLUMNS = SQLiteBackend._RECORD_COLUMNS
INSERT = (f"INSERT OR REPLACE INTO memory_records ({', '.join(COLUMNS)}) VALUES "
          f"({', '.join('?' * len(COLUMNS))})")
SELECT = f"SELECT {', '.join(COLUMNS)} FROM memory_records WHERE id = ? AND tenant = ?"
FIELDS = [c[:-5] if c.endswith("_json") else c for c in COLUMNS]
JSON_FIELDS = {c[:-5] for c in COLUMNS if c.endswith("_json")}
TIME_FIELDS = {"created_at", "updated_at", "accessed_at", "expires_at", "archived_at", "deleted_at"}


@dataclasses.dataclass(slots=True)
class PyRecord:
    """The peer's record: the same 35 fields."""

    id: str
    content: str
    memory_type: str
    tenant: str
    version: int
    metadata: dict
    created_at: dt.datetime
    updated_at: dt.datetime
    category: str = ""
    tags: list = dataclasses.field(default_factory=list)
    user_id: str = ""
    session_id: str | None = None
    source_id: str = ""
    source_type: str = ""
    source_reliability: float = 0.5
    is_confirmed: bool = False
    is_disputed: bool = False
    related_to: list = dataclasses.field(default_factory=list)
    derived_from: list = dataclasses.field(default_factory=list)
    contradicts: list = dataclasses.field(default_factory=list)
    supports: list = dataclasses.field(default_factory=list)
    importance_score: float = 0.0
    confidence_score: float = 0.0
    quality_score: float = 0.0
    embedding: list | None = None
    ttl: int | None = None
    lifecycle: str = "created"
    previous_version: str | None = None
    accessed_at: dt.datetime | None = None
    expires_at: dt.datetime | None = None
    archived_at: dt.datetime | None = None
    deleted_at: dt.datetime | None = None
    needs_review: bool = False
    is_archived: bool = False
    is_deleted: bool = False


def iso(v):
    return v.isoformat() if isinstance(v, dt.datetime) else v


def params(r):
    return tuple(json.dumps(getattr(r, c)) if c in JSON_FIELDS and getattr(r, c) is not None else
                 iso(getattr(r, c)) for c in FIELDS)


JSON_AT = [i for i, name in enumerate(FIELDS) if name in JSON_FIELDS]
TIME_AT = [i for i, name in enumerate(FIELDS) if name in TIME_FIELDS]
assert [f.name for f in dataclasses.fields(PyRecord)] == FIELDS  # the row's order is the record's


def from_row(row):
    """The record of a row: only the JSON and time columns converted, by position, and the record
    made by position (half the cost of a name -> value map and keyword construction)."""
    values = list(row)
    for i in JSON_AT:
        if values[i] is not None:
            values[i] = json.loads(values[i])
    for i in TIME_AT:
        if values[i] is not None:
            values[i] = dt.datetime.fromisoformat(values[i])
    return PyRecord(*values)


def quarlo_record(i, now):
    return MemoryRecord(id=f"q{i}", content=f"memory number {i} about the project", memory_type=MemoryType.FACT,
                        tenant="t", version=1, metadata={"n": i}, created_at=now, updated_at=now, user_id="u")


def python_record(i, now):
    return PyRecord(id=f"p{i}", content=f"memory number {i} about the project", memory_type="fact", tenant="t",
                    version=1, metadata={"n": i}, created_at=now, updated_at=now, user_id="u")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        backend = SQLiteBackend(os.path.join(tmp, "quarlo.db"))
        read, write = MemoryReadRepository(backend), MemoryWriteRepository(backend)
        metrics = MemoryMetrics()
        registry = PipelineRegistry()
        store = StorePipeline(write, IntelligenceEngine(), read_repo=read)
        registry.register(store.name, InstrumentedPipeline(store, metrics=metrics))
        rt = MemoryRuntime(registry, read, metrics=metrics)
        ctx = TenantContext("t", user_id="u")

        path = os.path.join(tmp, "python.db")
        SQLiteBackend(path).close()  # the same tables and indexes on both sides
        conn = sqlite3.connect(path)
        conn.execute("PRAGMA journal_mode=WAL")
        conn.execute("PRAGMA synchronous=FULL")
        loop = asyncio.new_event_loop()

        async def ours(base):
            now = dt.datetime.now()
            for i in range(base, base + CHUNK):
                result = await rt.store(quarlo_record(i, now), ctx)
                assert result.success, result
            return [await rt.get(f"q{i}", "t") for i in range(base, base + CHUNK)]

        def theirs(base):
            now = dt.datetime.now()
            for i in range(base, base + CHUNK):
                r = python_record(i, now)
                conn.execute(SELECT, (r.id, r.tenant)).fetchone()
                conn.execute(INSERT, params(r))
                conn.commit()
            return [from_row(conn.execute(SELECT, (f"p{i}", "t")).fetchone()) for i in range(base, base + CHUNK)]

        def same(a, b):
            """The same record read back: each side names its records with its own prefix, and stamps
            them with its own round's time."""
            return (a.id[1:], a.content, a.tenant, a.user_id, a.metadata, a.version, a.created_at == a.updated_at) == (
                b.id[1:], b.content, b.tenant, b.user_id, b.metadata, b.version, b.created_at == b.updated_at)

        ours_rounds, theirs_rounds, matched = [], [], True
        for k, base in enumerate(range(0, N, CHUNK)):
            for side in ((0, 1) if k % 2 == 0 else (1, 0)):
                t0 = time.perf_counter()
                if side == 0:
                    got_ours = loop.run_until_complete(ours(base))
                    ours_rounds.append(time.perf_counter() - t0)
                else:
                    got_theirs = theirs(base)
                    theirs_rounds.append(time.perf_counter() - t0)
            matched = matched and all(same(a, b) for a, b in zip(got_ours, got_theirs, strict=True))
        o = statistics.median(ours_rounds) * len(ours_rounds)
        p = statistics.median(theirs_rounds) * len(theirs_rounds)
        got = loop.run_until_complete(rt.get("q7", "t"))
        want = from_row(conn.execute(SELECT, ("p7", "t")).fetchone())
        assert (got.content, got.tenant, got.user_id, got.metadata, got.version) == (
            want.content, want.tenant, want.user_id, want.metadata, want.version)
        print(f"store + read back by id, {N} records per side in alternating rounds of {CHUNK}")
        print(f"  quarlo MemoryRuntime.store + get (SQLite): {o:7.2f} s  ({N / o:8.0f} records/s)")
        print(f"  python sqlite3, same statements + slotted dataclass: {p:5.2f} s  ({N / p:8.0f} records/s)")
        print(f"  ratio time quarlo / python: {o / p:.2f} (goal <= 1.0); outputs matched every round: {matched}")
        loop.close()
        conn.close()
        backend.close()


if __name__ == "__main__":
    main()
