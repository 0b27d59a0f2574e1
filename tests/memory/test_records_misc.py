"""Feedback, retrieval results, the scoring candidate, navigation windows, the legacy entry and interfaces."""
import datetime as dt

import pytest

from quarlo.memory.base import GraphMemory, Memory
from quarlo.memory.candidate import ScoringCandidate
from quarlo.memory.entry import LifecycleState, MemoryEntry, MemoryType
from quarlo.memory.feedback import UNCAPPED_FEEDBACK_FETCH, Feedback, FeedbackType
from quarlo.memory.navigation import NavigatedFact, NavigationWindow
from quarlo.memory.plan import StrategyType
from quarlo.memory.record import MemoryRecord
from quarlo.memory.retrieval import RetrievalResult, ScoreBreakdown

NOW = dt.datetime(2025, 1, 2, 3, 4, 5, 600000)


def test_feedback(clock, local_now):
    clock.advance(0.6)  # a reading with a fraction of a second, whatever the start
    stamp = (local_now + dt.timedelta(seconds=0.6)).isoformat()
    f = Feedback("f1", "m1", FeedbackType.PARTIALLY_RELEVANT)
    assert (f.comment, f.user_id, f.metadata, f.timestamp) == ("", "", {}, stamp)
    assert f.metadata is not Feedback("f2", "m1", FeedbackType.RELEVANT).metadata
    d = f.to_dict()
    assert list(d) == ["id", "result_id", "type", "comment", "timestamp", "user_id", "metadata"]
    assert d["type"] == "partially_relevant" and d["metadata"] is f.metadata
    assert Feedback.from_dict(d) == f
    g = Feedback.from_dict({"id": "x", "result_id": "y", "type": "outdated", "comment": None})
    assert g.type is FeedbackType.OUTDATED and g.comment is None and g.timestamp == stamp
    with pytest.raises(KeyError, match="result_id"):
        Feedback.from_dict({"id": "x"})
    with pytest.raises(ValueError, match="FeedbackType"):
        Feedback.from_dict({"id": "x", "result_id": "y", "type": "RELEVANT"})
    assert FeedbackType.INCORRECT == "incorrect" and str(FeedbackType.INCORRECT) == "FeedbackType.INCORRECT"
    assert UNCAPPED_FEEDBACK_FETCH == 1_000_000_000

    class Mine(Feedback):
        pass

    assert type(Mine.from_dict(d)) is Mine


def test_feedback_real_clock_has_no_zone():
    stamp = Feedback("a", "b", FeedbackType.RELEVANT).timestamp
    assert dt.datetime.fromisoformat(stamp).tzinfo is None


def test_retrieval_results():
    b = ScoreBreakdown()
    assert [b.entity, b.concept, b.keyword, b.recency, b.embedding, b.llm, b.total, b.weights] == [0.0] * 7 + [{}]
    partial = ScoreBreakdown(embedding=0.8, total=0.8)
    assert (partial.keyword, partial.embedding) == (0.0, 0.8)
    rec = MemoryRecord("m", "c", MemoryType.FACT, "t", 1, {}, NOW, NOW)
    r1, r2 = RetrievalResult(rec, 0.5, StrategyType.KEYWORD), RetrievalResult(rec, 0.5, StrategyType.KEYWORD)
    assert r1.breakdown == ScoreBreakdown() and r1.metadata == {} and r1 == r2
    r1.breakdown.keyword = 0.3
    r1.breakdown.weights["keyword"] = 1.0
    r1.metadata["k"] = 1
    assert r2.breakdown == ScoreBreakdown() and r2.metadata == {} and r1 != r2
    with pytest.raises(TypeError):
        RetrievalResult(rec, 0.5)


def test_scoring_candidate():
    calls = []
    c = ScoringCandidate(id="m-17", content="x", type=MemoryType.FACT, created_at=NOW, importance_score=0.4,
                         hydrate=lambda: calls.append(1) or "record")
    assert repr(c) == "ScoringCandidate(id='m-17')" and c.memory_type is c.type and calls == []
    c.type = MemoryType.EVENT
    assert c.memory_type is MemoryType.EVENT
    assert c._hydrate() == "record" and c._hydrate() == "record" and len(calls) == 2
    with pytest.raises(AttributeError):
        c.score = 1
    with pytest.raises(AttributeError):
        c.memory_type = MemoryType.FACT
    with pytest.raises(TypeError):
        ScoringCandidate("m", "x", MemoryType.FACT, NOW, 0.1, lambda: None)
    with pytest.raises(TypeError):
        ScoringCandidate(id="m", content="x", type=MemoryType.FACT, created_at=NOW, importance_score=0.1)
    twin = ScoringCandidate(id="m-17", content="x", type=MemoryType.EVENT, created_at=NOW, importance_score=0.4,
                            hydrate=c._hydrate)
    assert c != twin and len({c, twin}) == 2


def test_scoring_candidate_subclass_sets_its_fields_through_its_own_setattr():
    seen = []

    class Traced(ScoringCandidate):
        __slots__ = ()

        def __setattr__(self, name, value):
            seen.append(name)
            super().__setattr__(name, value)

    c = Traced(id="m", content="x", type=MemoryType.FACT, created_at=NOW, importance_score=0.1, hydrate=None)
    assert seen == ["id", "content", "type", "created_at", "importance_score", "_hydrate"] and c.content == "x"


def test_navigation():
    a, b = NavigationWindow(), NavigationWindow()
    assert a.facts == [] and a.has_older is False
    fact = NavigatedFact("k", "v", NOW, 1)
    a.facts.append(fact)
    assert b.facts == [] and (fact.source_type, fact.session_id) == ("", None)
    assert fact == NavigatedFact("k", "v", NOW, 1) and fact != NavigatedFact("k", "v", NOW, 2)
    with pytest.raises(TypeError):
        NavigatedFact("k", "v", NOW)


def test_entry_defaults_and_dict(local_now):
    e = MemoryEntry("e1", MemoryType.FACT, "c")
    assert (e.tenant, e.lifecycle, e.metadata, e.embedding, e.ttl, e.version, e.timestamp) == (
        "default", LifecycleState.CREATED, {}, None, None, 1, local_now.isoformat())
    assert e.metadata is not MemoryEntry("e2", MemoryType.FACT, "c").metadata
    d = e.to_dict()
    assert list(d) == ["id", "type", "content", "tenant", "timestamp", "lifecycle", "metadata", "embedding", "ttl",
                       "version"]
    assert (d["type"], d["lifecycle"]) == ("fact", "created")
    d["metadata"]["k"] = 1
    assert e.metadata == {"k": 1}
    assert MemoryEntry.from_dict(d) == e
    assert MemoryEntry.from_dict({**d, "category": "x"}) == e
    p = MemoryEntry.from_dict({"id": "p", "type": "preference", "content": "ç"})
    assert (p.type, p.tenant, p.lifecycle, p.version) == (MemoryType.PREFERENCE, "default", LifecycleState.CREATED, 1)
    assert MemoryEntry.from_dict({"id": "p", "type": "fact", "content": "c", "lifecycle": "archived"}).lifecycle is (
        LifecycleState.ARCHIVED)
    with pytest.raises(ValueError):
        MemoryEntry.from_dict({"id": "p", "type": "FACT", "content": "c"})
    with pytest.raises(KeyError, match="id"):
        MemoryEntry.from_dict({"type": "FACT"})
    with pytest.raises(ValueError):
        MemoryEntry.from_dict({"id": "p", "type": "fact", "content": "c", "lifecycle": None})


@pytest.mark.parametrize("ttl, age, expired", [(None, 10**9, False), (60, 61, True), (60, 59, False), (0, 1, True),
                                               (0, -10, False), (60, 60, False)])
def test_entry_expiry(local_now, ttl, age, expired):
    stamp = (local_now - dt.timedelta(seconds=age)).isoformat()
    assert MemoryEntry("e", MemoryType.FACT, "c", timestamp=stamp, ttl=ttl).is_expired() is expired


def test_entry_expiry_with_offset_and_bad_stamp(local_now):
    stamp = (local_now.astimezone() - dt.timedelta(seconds=120)).astimezone(dt.timezone.utc).isoformat()
    assert MemoryEntry("e", MemoryType.FACT, "c", timestamp=stamp, ttl=60).is_expired() is True
    with pytest.raises(ValueError):
        MemoryEntry("e", MemoryType.FACT, "c", timestamp="soon", ttl=60).is_expired()
    assert MemoryEntry("e", MemoryType.FACT, "c", timestamp="soon").is_expired() is False


class Complete(Memory):
    async def store(self, key, value, **options):
        return None

    async def retrieve(self, key):
        return None

    async def search(self, query="", limit=10, filters=None):
        return []

    async def delete(self, key):
        return True


async def test_legacy_interfaces():
    a, b = Complete(), Complete()
    assert isinstance(a.graph, GraphMemory) and a.graph is not b.graph
    with pytest.raises(NotImplementedError, match="Subscriptions not supported"):
        await a.subscribe("c", None)
    with pytest.raises(NotImplementedError, match="Raw queries not supported"):
        await a.aquery("select")
    for graph in (a.graph, GraphMemory()):
        with pytest.raises(NotImplementedError, match="Graph traversal not supported"):
            await graph.traverse("s", "r", 3)
        with pytest.raises(NotImplementedError, match="Graph relationships not supported"):
            await graph.create("a", "b", "r")

    class Partial(Memory):
        async def store(self, key, value, **options):
            pass

        async def retrieve(self, key):
            pass

        async def search(self, query="", limit=10, filters=None):
            pass

    with pytest.raises(TypeError):
        Partial()
    with pytest.raises(TypeError):
        Memory()


def test_record_subclasses_survive_an_eager_collector():
    # The collector may visit a subclass instance before its C++ value exists.
    import gc

    class Mine(Feedback):
        pass

    old = gc.get_threshold()
    gc.set_threshold(1, 1, 1)
    try:
        made = [Mine("a", "b", FeedbackType.RELEVANT) for _ in range(200)]
    finally:
        gc.set_threshold(*old)
    assert all(m.type is FeedbackType.RELEVANT for m in made)
