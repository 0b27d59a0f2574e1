import gc
import inspect
import logging
import weakref

from subclass_walk import recording_class as recording

import pytest

from maintenance_support import ReadRepo, make, put_all
from quarlo.memory.backend import InMemoryBackend
from quarlo.memory.backend.sqlite import SQLiteBackend
from quarlo.memory.export import ExportCriteria, ExportRow, MemoryExporter
from quarlo.memory.feedback import Feedback, FeedbackType
from quarlo.memory.repositories import MemoryReadRepository
from quarlo.memory.types import LifecycleState, MemoryType

F = FeedbackType


async def judge(backend, rid, kind, tenant="t1"):
    await backend.put_feedback(Feedback(id=f"{rid}-{kind.value}", result_id=rid, type=kind), tenant)


@pytest.fixture
async def seeded(backend):
    return await seed(backend)


async def seed(backend):
    await put_all(
        backend,
        make("ok", importance_score=0.5, confidence_score=0.7),
        make("del", is_deleted=True), make("arch", is_archived=True),
        make("rev", needs_review=True), make("quar", lifecycle=LifecycleState.QUARANTINED),
        make("rev-quar", needs_review=True, lifecycle=LifecycleState.QUARANTINED),
        make("rev-arch", needs_review=True, is_archived=True),
        make("inf", source_type="inferred"), make("Inf", source_type="Inferred"),
        make("bad", memory_type=MemoryType.EVENT), make("rel", memory_type=MemoryType.EVENT),
        make("ok", tenant="t2"), make("rev2", tenant="t2", needs_review=True),
    )
    await judge(backend, "bad", F.RELEVANT)
    await judge(backend, "bad", F.INCORRECT)
    await judge(backend, "rel", F.RELEVANT)
    await judge(backend, "ok", F.RELEVANT, tenant="t2")
    return backend


def ids(rows):
    return [r.record.id for r in rows]


async def test_default_criteria(seeded):
    ex = MemoryExporter(ReadRepo(seeded), seeded)
    rows = await ex.export(ExportCriteria("t1"))
    assert sorted(ids(rows)) == ["Inf", "ok", "rel"]
    by_id = {r.record.id: r for r in rows}
    assert [f.type for f in by_id["rel"].feedback] == [F.RELEVANT] and by_id["ok"].feedback == []
    assert ex.skipped_needs_review == 2 and ex.feedback_truncated is False


@pytest.mark.parametrize("criteria, expected", [
    ({"memory_types": []}, []),
    ({"memory_types": [MemoryType.EVENT]}, ["rel"]),
    ({"feedback_types": []}, []),
    ({"feedback_types": [F.RELEVANT]}, ["rel"]),
    ({"feedback_types": [F.RELEVANT], "exclude_feedback_types": ()}, ["bad", "rel"]),
    ({"exclude_inferred": False}, ["Inf", "inf", "ok", "rel"]),
    ({"min_confidence": 0.7}, ["ok"]),
    ({"min_confidence": 0.71}, []),
    ({"min_quality": 0.5}, []),
    ({"verified_only": True}, []),
])
async def test_criteria(seeded, criteria, expected):
    rows = await MemoryExporter(ReadRepo(seeded), seeded).export(ExportCriteria("t1", **criteria))
    assert sorted(ids(rows)) == expected


async def test_limit_stops_the_scan():
    backend = InMemoryBackend()  # repository order is insertion order here
    await put_all(backend, *[make(f"r{i}") for i in range(3)], make("rev", needs_review=True), make("r9"))
    ex = MemoryExporter(ReadRepo(backend))
    ex.skipped_needs_review = 7
    rows = await ex.export(ExportCriteria("t1", limit=2))
    assert len(rows) == 2 and ex.skipped_needs_review == 0


class Source:
    def __init__(self, n):
        self.n = n

    async def list_feedback(self, tenant, result_id=None, limit=100, user=None):
        assert limit == 1000000000
        return _Rows(self.n)


class _Rows(list):
    def __init__(self, n):
        super().__init__()
        self.n = n

    def __len__(self):
        return self.n


@pytest.mark.parametrize("n, truncated", [(1000000000, True), (999999999, False)])
async def test_feedback_ceiling(backend, caplog, n, truncated):
    await put_all(backend, make("a"))
    ex = MemoryExporter(ReadRepo(backend), Source(n))
    caplog.set_level(logging.WARNING, logger="quarlo.memory.export")
    rows = await ex.export(ExportCriteria("t1"))
    assert ids(rows) == ["a"] and ex.feedback_truncated is truncated
    assert len(caplog.records) == int(truncated)
    if truncated:
        assert caplog.records[0].getMessage().startswith(
            "the feedback join for tenant 't1' returned 1000000000 rows, which is the fetch ceiling")


async def test_source_without_list_feedback(backend):
    await put_all(backend, make("a"))
    ex = MemoryExporter(ReadRepo(backend), object())
    assert ids(await ex.export(ExportCriteria("t1"))) == ["a"] and ex.feedback_truncated is False


def test_records_shape():
    assert list(inspect.signature(ExportCriteria).parameters)[0] == "tenant"
    assert ExportCriteria("t").exclude_feedback_types == (F.INCORRECT, F.OUTDATED)
    row = ExportRow("r")
    assert row.feedback == [] and row.feedback is not ExportRow("r").feedback


@pytest.mark.parametrize("feedback", [None, [], ["x"]], ids=["none", "empty", "given"])
def test_row_feedback_forms(feedback):
    row = ExportRow("r", feedback)
    assert row.feedback == (feedback or []) and row.feedback is row.feedback
    if feedback is not None:
        assert row.feedback is feedback  # the caller's own list
    row.feedback.append("y")
    assert row.feedback[-1] == "y" and row == ExportRow("r", list(row.feedback)) != ExportRow("r")
    assert repr(ExportRow("r")) == "ExportRow(record='r', feedback=[])"


class _Marker:
    pass


async def test_rows_without_feedback_hold_no_list_until_read(seeded):
    # An export of a large tenant walks one object per row in each collection, not a row and a list.
    rows = await MemoryExporter(ReadRepo(seeded), seeded).export(ExportCriteria("t1"))
    by_id = {r.record.id: r for r in rows}
    assert not any(isinstance(x, list) for x in gc.get_referents(by_id["ok"]))
    assert [f.type for f in by_id["rel"].feedback] == [F.RELEVANT]
    # A cycle through a row's feedback read later is still collected.
    row, marker = by_id.pop("ok"), _Marker()
    rows.remove(row)
    row.feedback.extend([row, marker])
    alive = weakref.ref(marker)
    del row, marker
    gc.collect()
    assert alive() is None


async def test_rows_a_store_decoded_stay_out_of_the_collector(tmp_path):
    # A full collection walks neither a row nor its record while the row is the record's only holder.
    backend = SQLiteBackend(str(tmp_path / "rows.db"))
    await put_all(backend, make("a"), make("b"), make("c"))
    await judge(backend, "c", F.RELEVANT)
    exporter = MemoryExporter(ReadRepo(backend), backend)
    rows = await exporter.export(ExportCriteria("t1"))
    tracked = [gc.is_tracked(r) for r in rows]
    assert dict(zip(ids(rows), tracked)) == {"a": False, "b": False, "c": True}  # c's feedback is shared
    # Reading the record hands it out: the row is back in the collector before a cycle can close.
    rows = await exporter.export(ExportCriteria("t1"))
    row = next(r for r in rows if not gc.is_tracked(r))
    rows.remove(row)
    row.record.metadata["row"] = row
    assert gc.is_tracked(row)
    gone = weakref.ref(row)
    del row
    gc.collect()
    assert gone() is None


class _KeepingRepo:
    """Hands out the one list of records it keeps: they stay reachable without the rows."""

    def __init__(self, records):
        self.records = records

    async def find_all(self, tenant=None):
        return self.records


async def test_rows_of_records_a_repository_keeps_stay_tracked(tmp_path):
    backend = SQLiteBackend(str(tmp_path / "kept.db"))
    await put_all(backend, make("a"), make("b"))
    repo = _KeepingRepo(await backend.query(tenant="t1"))
    rows = await MemoryExporter(repo, backend).export(ExportCriteria("t1"))
    assert all(gc.is_tracked(r) for r in rows)
    assert sorted(ids(rows)) == sorted(r.id for r in repo.records) == ["a", "b"]  # the repository's list intact


class FeedbackOnly:
    """A feedback source with list_feedback alone, around a store."""

    def __init__(self, inner):
        self.inner, self.calls = inner, []

    async def list_feedback(self, **kwargs):
        self.calls.append("list_feedback")
        return await self.inner.list_feedback(**kwargs)


@pytest.mark.parametrize("form", ["subclass", "stand-in"])
async def test_export_calls_each_collaborators_own_operations(backend, tmp_path, form):
    criteria = ExportCriteria("t1", feedback_types=[F.RELEVANT], exclude_feedback_types=())
    await seed(backend)
    expected = await MemoryExporter(MemoryReadRepository(backend), backend).export(criteria)
    if form == "subclass":
        if isinstance(backend, SQLiteBackend):
            source = recording(SQLiteBackend, "list_feedback")(str(tmp_path / "sub.db"))
        else:
            source = recording(InMemoryBackend, "list_feedback")()
        await seed(source)
        source.calls = []
        repo = recording(MemoryReadRepository, "find_all")(source)
        repo.calls = []
    else:
        source, repo = FeedbackOnly(backend), ReadRepo(backend)
    got = await MemoryExporter(repo, source).export(criteria)
    assert sorted(ids(expected)) == ["bad", "rel"]
    assert sorted((r.record.id, [f.type for f in r.feedback]) for r in got) == sorted(
        (r.record.id, [f.type for f in r.feedback]) for r in expected)
    assert [c[0] if isinstance(c, tuple) else c for c in repo.calls] == ["find_all"]
    assert source.calls == ["list_feedback"]
