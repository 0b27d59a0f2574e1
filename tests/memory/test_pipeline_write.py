"""The write pipelines one by one: delete, archive, restore, feedback, store and update, over the
in-memory store with stand-in collaborators where a rule needs one."""
import datetime as dt
import logging

import pytest

from quarlo.memory.backend import InMemoryBackend
from quarlo.memory.graph import MemoryGraph
from quarlo.memory.intelligence import IntelligenceEngine
from quarlo.memory.pipeline import (
    ArchiveRequest,
    DeletePipeline,
    DeleteRequest,
    FeedbackPipeline,
    FeedbackRequest,
    RestoreRequest,
    StoreRequest,
    UpdateRequest,
)
from quarlo.memory.pipeline.archive import ArchivePipeline
from quarlo.memory.pipeline.restore import RestorePipeline
from quarlo.memory.pipeline.store import StorePipeline
from quarlo.memory.pipeline.update import UpdatePipeline
from quarlo.memory.record import MemoryRecord
from quarlo.memory.repositories import MemoryReadRepository, MemoryWriteRepository
from quarlo.memory.tenant import TenantContext
from quarlo.memory.types import LifecycleState, MemoryType
import quarlo.memory.pipeline.store as store_module

NOW = dt.datetime(2025, 3, 1, 9, 30)


def rec(id="m1", tenant="t1", user="u1", **kw):
    kw.setdefault("memory_type", MemoryType.FACT)
    return MemoryRecord(id=id, content=kw.pop("content", "content of " + id), tenant=tenant, version=kw.pop("version", 1),
                        metadata=kw.pop("metadata", {}), created_at=NOW, updated_at=NOW, user_id=user, **kw)


@pytest.fixture
def repos():
    b = InMemoryBackend()
    return b, MemoryReadRepository(b), MemoryWriteRepository(b)


async def put(repos, *records):
    for r in records:
        await repos[2].store(r)


class CountingWrite(MemoryWriteRepository):
    pass


@pytest.mark.parametrize("pipeline, request_cls", [
    (DeletePipeline, DeleteRequest), (ArchivePipeline, ArchiveRequest), (RestorePipeline, RestoreRequest)])
async def test_shared_refusals(repos, pipeline, request_cls):
    _, read, write = repos
    p = pipeline(write, read)
    empty = await p.execute(request_cls(memory_id=""))
    assert (empty.success, empty.error, empty.error_code) == (False, "memory_id is required", "ValueError")
    missing = await p.execute(request_cls(memory_id="nope", context=TenantContext("t1", user_id="u1")))
    assert (missing.error, missing.error_code) == ("Memory 'nope' not found", "MemoryNotFoundError")
    await put(repos, rec("m1", user="owner", is_archived=True))
    denied = await p.execute(request_cls(memory_id="m1", context=TenantContext("t1", user_id="other")))
    assert (denied.error, denied.error_code) == ("Permission denied for memory 'm1'", "MemoryPermissionError")
    assert denied.metadata == {}


async def test_delete_prunes_edges_in_the_records_tenant(repos):
    _, read, write = repos
    graph = MemoryGraph()
    target = rec("m1", related_to=["m2"], is_archived=True, archived_at=NOW)
    await put(repos, target, rec("m2", related_to=["m1"]), rec("m3", related_to=["m2"]))
    for r in (target, rec("m2", related_to=["m1"]), rec("m3", related_to=["m2"])):
        await graph.store_record_relationships(r, tenant="t1")
    result = await DeletePipeline(write, read, graph=graph).execute(DeleteRequest(memory_id="m1"))
    assert result.success and result.data is None
    assert await graph.get_relationships("m1", "both", tenant="t1") == []
    assert len(await graph.get_relationships("m3", "both", tenant="t1")) == 1
    stored = await read.get("m1", tenant="t1")
    assert stored.is_deleted and stored.is_archived and stored.archived_at == NOW and stored.version == 1
    assert stored.deleted_at.tzinfo is dt.timezone.utc


async def test_delete_reports_a_graph_failure_after_the_write(repos):
    class BrokenGraph:
        async def get_relationships(self, node_id, direction="outgoing", tenant=None):
            raise ConnectionError("graph offline")

    _, read, write = repos
    await put(repos, rec("m1"))
    result = await DeletePipeline(write, read, graph=BrokenGraph()).execute(DeleteRequest(memory_id="m1"))
    assert (result.error, result.error_code) == ("graph offline", "ConnectionError")
    assert (await read.get("m1", tenant="t1")).is_deleted


async def test_archive_rules(repos):
    _, read, write = repos
    await put(repos, rec("abc", is_deleted=True), rec("m2", lifecycle=LifecycleState.DELETED))
    p = ArchivePipeline(write, read)
    tomb = await p.execute(ArchiveRequest(memory_id="abc"))
    assert tomb.error == ("memory 'abc' is deleted; archiving a tombstone retires a record no read can surface "
                          "anyway")
    ok = await p.execute(ArchiveRequest(memory_id="m2"))
    assert ok.success and ok.metadata == {"version": 1} and ok.data.is_archived
    first = ok.data.archived_at
    again = await p.execute(ArchiveRequest(memory_id="m2"))
    assert again.success and again.data.archived_at >= first and again.data.archived_at.tzinfo is None


async def test_restore_rules_and_trust_gate(repos):
    _, read, write = repos
    await put(repos, rec("m1"), rec("m2", is_archived=True, is_deleted=True),
              rec("m3", is_archived=True, confidence_score=0.1, metadata={"trust_gate_armed": True}))
    p = RestorePipeline(write, read)
    live = await p.execute(RestoreRequest(memory_id="m1"))
    assert live.error == ("memory 'm1' is not archived, so there is nothing to restore (lifecycle=created, "
                          "is_deleted=False)")
    tomb = await p.execute(RestoreRequest(memory_id="m2"))
    assert tomb.error_code == "ValueError" and "restoring a tombstone" in tomb.error
    plain = await p.execute(RestoreRequest(memory_id="m3"))
    assert plain.success and "trust_gate_armed" not in plain.data.metadata
    assert plain.data.lifecycle == LifecycleState.UPDATED
    await put(repos, rec("m4", is_archived=True, confidence_score=0.1))
    gated = await RestorePipeline(write, read, trust_thresholds={"quarantine": 0.3}).execute(
        RestoreRequest(memory_id="m4"))
    assert gated.success and gated.data.lifecycle == LifecycleState.QUARANTINED and gated.data.needs_review
    assert (await p.execute(RestoreRequest(memory_id="m3"))).error_code == "ValueError"


@pytest.mark.parametrize("kind, start, score, review", [
    ("relevant", 0.98, 1.0, False), ("incorrect", 0.05, 0.0, False), ("outdated", 0.05, 0.0, True)])
async def test_feedback_adjusts_within_bounds(repos, kind, start, score, review):
    _, read, write = repos
    await put(repos, rec("m1", importance_score=start))
    result = await FeedbackPipeline(None, read, write).execute(
        FeedbackRequest(result_id="m1", feedback_type=kind, context=TenantContext("t1", user_id="u1")))
    assert result.metadata["importance_adjusted"] is True
    stored = await read.get("m1", tenant="t1")
    assert stored.importance_score == pytest.approx(score) and stored.needs_review is review and stored.version == 2


async def test_feedback_by_a_stranger_is_recorded_not_applied(repos, caplog):
    backend, read, write = repos
    await put(repos, rec("m1", importance_score=0.5))

    class Persisting:
        def __init__(self):
            self.rows = []

        async def put(self, feedback, tenant):
            self.rows.append((feedback, tenant))

    store = Persisting()
    with caplog.at_level(logging.WARNING, logger="quarlo.memory.pipeline.feedback"):
        result = await FeedbackPipeline(store, read, write).execute(
            FeedbackRequest(result_id="m1", context=TenantContext("t1", user_id="u2")))
    assert result.success and result.metadata["importance_adjusted"] is False
    assert store.rows[0][0].user_id == "u2" and store.rows[0][1] == "t1"
    assert ("feedback 'relevant' recorded for key 'm1', but the caller 'u2' does not own that record and holds "
            "neither memory:feedback nor memory:admin \u2014 the judgement is stored and the importance adjustment "
            "it promises did NOT happen. The judgement itself IS recorded") in caplog.text
    assert (await read.get("m1", tenant="t1")).importance_score == 0.5


async def test_feedback_type_and_defaults():
    p = FeedbackPipeline()
    bad = await p.execute(FeedbackRequest(result_id="m1", feedback_type="Relevant"))
    assert bad.error_code == "ValueError" and p._store == {}
    a = await p.execute(FeedbackRequest(result_id="m1"))
    b = await p.execute(FeedbackRequest(result_id="m1"))
    assert a.metadata["feedback_id"] != b.metadata["feedback_id"]
    assert a.metadata["feedback_id"].startswith("fb_m1_") and len(a.metadata["feedback_id"]) == len("fb_m1_") + 8
    assert len(p._store) == 2 and a.data.user_id == "" and a.metadata["importance_adjusted"] is False


async def test_store_resets_scores_and_warns_once(repos, caplog):
    _, read, write = repos
    store_module._WARNED_PROFILE_TTL.discard("working")
    p = StorePipeline(write, IntelligenceEngine(), read_repo=read)
    r = rec("w1", memory_type=MemoryType.WORKING, lifecycle=LifecycleState.ARCHIVED, importance_score=0.99)
    with caplog.at_level(logging.WARNING, logger="quarlo.memory.pipeline.store"):
        result = await p.execute(StoreRequest(record=r))
        await p.execute(StoreRequest(record=rec("w2", memory_type=MemoryType.WORKING)))
    assert result.success and result.data is r and result.metadata == {"version": 1}
    assert r.lifecycle == LifecycleState.CREATED and r.ttl == 3600 and r.importance_score != 0.99
    assert caplog.text.count("memory_type='working' carries a default expiry of 3600 seconds") == 1
    assert (await p.execute(StoreRequest(record=rec("f1", ttl=0)))).data.ttl == 0


class OwnScores(IntelligenceEngine):
    def score_importance(self, item):
        return 0.91

    def classify(self, item):
        raise ValueError("no classification for " + item.id)


def engine_with_own_confidence():
    engine = IntelligenceEngine()
    engine.score_confidence = lambda item: 0.13
    return engine


@pytest.mark.parametrize("make_engine, expected", [
    # the built-in rules: reliability 0.9 and a long text lift importance and confidence; no tags or category
    (IntelligenceEngine, (True, 0.8, 0.8, 0.7)),
    (OwnScores, (False, None, None, None)),
    (engine_with_own_confidence, (True, 0.8, 0.13, 0.7)),
])
async def test_store_scores_and_classifies_with_the_engine_it_holds(repos, make_engine, expected):
    _, read, write = repos
    p = StorePipeline(write, make_engine(), read_repo=read)
    r = rec("s1", content="a long enough text about the quarterly budget review", source_reliability=0.9)
    result = await p.execute(StoreRequest(record=r))
    if not expected[0]:  # the subclass's own classify is called, and its failure is the store's
        assert not result.success and result.error_code == "ValueError" and "s1" in result.error
        assert await read.get("s1") is None
        return
    assert result.success
    assert (r.importance_score, r.confidence_score, r.quality_score) == pytest.approx(expected[1:])


async def test_store_embeds_and_archives_contradicted_records(repos):
    _, read, write = repos

    class Embedder:
        async def embed(self, text):
            return [0.0, 0.0]

    class Intel(IntelligenceEngine):
        def detect_contradictions(self, item, existing):
            from quarlo.memory.contracts import MemoryContradiction
            return [MemoryContradiction(memory_id=item.id, contradicts=["old", "old", item.id, "gone"],
                                        conflict_score=0.9, reason="newer fact")]

    await put(repos, rec("old"))
    p = StorePipeline(write, Intel(), read_repo=read, contradiction_detection=True, embedder=Embedder())
    result = await p.execute(StoreRequest(record=rec("new")))
    assert result.success and result.data.embedding is None and result.data.contradicts == ["old"]
    old = await read.get("old", tenant="t1")
    assert old.is_archived and old.is_disputed and old.metadata["superseded_by"] == "new"
    assert old.metadata["dispute_reason"] == "newer fact"


async def test_update_embeds_only_changed_content_and_checks_tenant(repos):
    _, read, write = repos
    calls = []

    class Embedder:
        async def embed(self, text):
            calls.append(text)
            return [1.0, 0.0]

    await put(repos, rec("m1", embedding=[0.5, 0.5]))
    p = UpdatePipeline(write, read, IntelligenceEngine(), embedder=Embedder())
    owner = TenantContext("t1", user_id="u1")
    same = await p.execute(UpdateRequest(record=rec("m1", embedding=[0.5, 0.5]), context=owner, expected_version=1))
    assert same.success and calls == []
    changed = await p.execute(UpdateRequest(record=rec("m1", content="new words", embedding=[0.5, 0.5]),
                                            context=owner, expected_version=1))
    assert changed.success and calls == ["new words"] and changed.data.embedding == [1.0, 0.0]
    assert changed.data.previous_version == "m1@v1"
    wrong = await p.execute(UpdateRequest(record=rec("m1", tenant="t2"), context=TenantContext("t1"),
                                          expected_version=1))
    assert wrong.error == ("record.tenant 't2' does not match the context's tenant 't1' \u2014 a scoped update "
                           "cannot write into another tenant")


@pytest.mark.parametrize("pipeline, request_cls", [
    (DeletePipeline, DeleteRequest), (ArchivePipeline, ArchiveRequest), (RestorePipeline, RestoreRequest)])
async def test_system_operation_never_picks_one_of_two_tenants(repos, pipeline, request_cls):
    _, read, write = repos
    await put(repos, rec("dup", tenant="t1", is_archived=True), rec("dup", tenant="t2", is_archived=True))
    before = [(await read.get("dup", tenant=t)).to_dict() for t in ("t1", "t2")]
    result = await pipeline(write, read).execute(request_cls(memory_id="dup"))
    assert not result.success and "held by 2 tenants" in result.error
    assert [(await read.get("dup", tenant=t)).to_dict() for t in ("t1", "t2")] == before


async def test_update_of_a_stored_record_needs_a_context(repos):
    _, read, write = repos
    await put(repos, rec("m1", content="kept"))
    p = UpdatePipeline(write, read, IntelligenceEngine())
    refused = await p.execute(UpdateRequest(record=rec("m1", content="overwritten"), expected_version=1))
    assert (refused.success, refused.error_code) == (False, "ValueError")
    assert refused.error == ("UpdateRequest.context is required to replace the stored memory 'm1': without the "
                             "caller's TenantContext its access cannot be checked")
    assert (await read.get("m1", tenant="t1")).content == "kept"
    fresh = await p.execute(UpdateRequest(record=rec("m2"), expected_version=0))  # nothing stored: a plain write
    assert fresh.success and (await read.get("m2", tenant="t1")) is not None


@pytest.mark.parametrize("context, allowed", [
    (TenantContext("t1", user_id="a"), False),
    (TenantContext("t1", user_id="a", permissions=["memory:store", "memory:update"]), False),
    (TenantContext("t1", user_id="a", permissions=["memory:admin"]), True),
    (TenantContext("t1"), True),  # the tenant's own service, acting for no user
    (TenantContext("t1", user_id="b"), True),
])
async def test_a_user_writes_no_record_in_another_users_name(repos, context, allowed):
    _, read, write = repos
    store = StorePipeline(write, IntelligenceEngine(), read_repo=read)
    stored = await store.execute(StoreRequest(record=rec("m1", user="b"), context=context))
    assert stored.success is allowed
    if not allowed:
        assert (stored.error_code, stored.error) == ("MemoryPermissionError", "Permission denied for memory 'm1'")
        assert await read.get("m1", tenant="t1") is None
    await put(repos, rec("m2", user="a"))
    moved = await UpdatePipeline(write, read, IntelligenceEngine()).execute(
        UpdateRequest(record=rec("m2", user="b"), context=context, expected_version=1))
    if context.user_id == "a":
        assert moved.success is allowed
    # shared records (organization scope) are judged by the access policy, not by owner
    shared = rec("m3", user="b", metadata={"scope": "organization", "organization_id": "o"})
    assert (await store.execute(StoreRequest(record=shared, context=context))).success


async def test_feedback_record_holds_a_copy_of_the_request_metadata():
    mine = {"k": [1]}
    p = FeedbackPipeline()
    result = await p.execute(FeedbackRequest(result_id="m1", metadata=mine))
    assert result.data.metadata == {"k": [1]} and result.data.metadata is not mine
    mine["extra"] = True
    assert "extra" not in p._store[result.metadata["feedback_id"]].metadata


async def test_archiving_and_snapshots_write_into_copies_of_the_metadata(repos):
    _, read, write = repos
    shared = {"origin": "import"}  # one map held by several records, as a caller may build them
    await put(repos, rec("old", metadata=shared), rec("other", metadata=shared), rec("m1", metadata=shared))

    class Intel(IntelligenceEngine):
        def detect_contradictions(self, item, existing):
            from quarlo.memory.contracts import MemoryContradiction
            return [MemoryContradiction(memory_id=item.id, contradicts=["old"], conflict_score=0.9,
                                        reason="newer fact")] if item.id == "new" else []

    p = StorePipeline(write, Intel(), read_repo=read, contradiction_detection=True)
    assert (await p.execute(StoreRequest(record=rec("new")))).success
    old = await read.get("old", tenant="t1")
    assert old.metadata["superseded_by"] == "new" and old.metadata["dispute_reason"] == "newer fact"
    updated = await UpdatePipeline(write, read, IntelligenceEngine()).execute(
        UpdateRequest(record=rec("m1", content="edited", metadata={}), context=TenantContext("t1", user_id="u1"),
                      expected_version=1))
    assert updated.success
    assert (await read.get("m1@v1", tenant="t1")).metadata["superseded_by"] == "m1"
    assert shared == {"origin": "import"}
    assert (await read.get("other", tenant="t1")).metadata == {"origin": "import"}
