"""Citations, token packaging, the knowledge context builder and knowledge sessions."""
import datetime

import pytest

from knowledge_standins import chunk
from quarlo.runtime.knowledge import CitationGenerator, ContextPackager
from quarlo.runtime.knowledge.citation import CitationGeneratorImpl
from quarlo.runtime.knowledge.context import (
    DefaultKnowledgeContextBuilder,
    InMemoryKnowledgeSessionManager,
    KnowledgeContextBuilder,
    KnowledgeContextOutput,
    KnowledgeSession,
    KnowledgeSessionManager,
    KnowledgeSessionState,
    RetrievalHistoryEntry,
)
from quarlo.runtime.knowledge.contracts import Citation, KnowledgeChunk, KnowledgeRetrievalResult
from quarlo.runtime.knowledge.packaging import ContextPackagerImpl, TokenBudgetManager, TokenEstimator
from quarlo.runtime.knowledge.pipeline.registry import KnowledgeOperation
from quarlo.runtime.knowledge.runtime import KnowledgeRuntime
from quarlo.runtime.knowledge.tenancy import DEFAULT_TENANT


def text(n):
    return "x" * n


def cited(cid, content, sid="s1", index=0):
    c = chunk(cid, content, sid)
    c.chunk_index = index
    c.citation = Citation(sid, f"title of {sid}", index, page=4, format="apa")
    return c


# ---- citation generator ----


def test_citation_generator_copies_identity_only():
    g = CitationGeneratorImpl()
    assert isinstance(g, CitationGenerator) and g.name == "default"
    c = KnowledgeChunk("c1", "body", "doc", "", 0, 0.9, metadata={"page": 7})
    first, second = g.generate(c), g.generate(c, "footnote")
    assert first == Citation("doc", "", 0) and first.format == "inline" and first.page is None
    assert second.format == "footnote" and g.generate(c, "made-up").format == "made-up"
    assert g.generate(c) is not first and g.generate(c) == first
    assert c.citation is None


# ---- token estimation and budget ----


@pytest.mark.parametrize("n, tokens", [(0, 1), (7, 1), (8, 2), (11, 2), (12, 3), (4000, 1000)])
def test_token_estimate(n, tokens):
    assert TokenEstimator().estimate(text(n)) == tokens


def test_estimate_counts_code_points_not_bytes():
    assert TokenEstimator().estimate("\u00e9\U0001f600" * 4) == 2


@pytest.mark.parametrize(
    "sizes, budget, kept, used",
    [([12, 20, 8], 6, [0, 2], 5), ([12], 3, [0], 3), ([], 10, [], 0), ([4, 4], 0, [], 0), ([4], -10, [], 0)],
)
def test_budget_walk_skips_what_does_not_fit(sizes, budget, kept, used):
    chunks = [chunk(f"c{i}", text(n)) for i, n in enumerate(sizes)]
    got, tokens = TokenBudgetManager().apply_budget(chunks, budget)
    assert [c.id for c in got] == [f"c{i}" for i in kept] and tokens == used
    assert all(g is chunks[i] for g, i in zip(got, kept))
    assert ContextPackagerImpl().package(chunks, budget) == (got, tokens)


def test_packager_uses_its_one_estimator():
    class Doubling(TokenEstimator):
        def estimate(self, text):
            return 2 * len(text)

    est = Doubling()
    p = ContextPackagerImpl(est)
    assert isinstance(p, ContextPackager) and p.name == "default"
    assert p._estimator is est and p._budget_mgr._estimator is est
    assert p.estimate_tokens("abc") == 6
    kept, used = p.package([chunk("a", "ab"), chunk("b", "abcd")], 5)
    assert [c.id for c in kept] == ["a"] and used == 4
    assert ContextPackagerImpl().estimate_tokens(text(12)) == 3

    class Broken:
        def estimate(self, text):
            raise ValueError("no estimate")

    with pytest.raises(ValueError, match="no estimate"):
        TokenBudgetManager(Broken()).apply_budget([chunk("a", "x")], 10)


# ---- context builder ----


def result(chunks, query="q", strategy="hybrid", reranker="rrf"):
    return KnowledgeRetrievalResult(chunks, len(chunks), [], query, 999, 0, strategy, reranker, 1.5,
                                    metadata={"ignored": True})


async def test_builder_stops_at_the_first_chunk_over_budget():
    b = DefaultKnowledgeContextBuilder()
    assert isinstance(b, KnowledgeContextBuilder)
    chunks = [cited("a", text(12), "A"), chunk("b", text(20), "B"), cited("c", text(4), "A")]
    out = await b.build(result(chunks), "footnote", 8)
    assert [d["id"] for d in out.documents] == ["a", "b"] and out.total_tokens == 8
    assert out.sources_used == ["A", "B"]
    assert out.citations == [{"source_id": "A", "source_title": "title of A", "chunk_index": 0, "format": "footnote"}]
    assert out.metadata == {"strategy_used": "hybrid", "reranker_used": "rrf", "query": "q"}
    assert list(out.documents[0]) == ["id", "content", "source_id", "source_title", "chunk_index", "score", "metadata"]
    assert out.documents[0]["metadata"] is chunks[0].metadata
    out7 = await b.build(result(chunks), "inline", 7)
    assert [d["id"] for d in out7.documents] == ["a"]
    assert (await b.build(result(chunks), "inline", 0)).documents == []


async def test_builder_records_into_a_session():
    b = DefaultKnowledgeContextBuilder(citation_formatter=object())
    s = KnowledgeSession("s")
    chunks = [cited("a", text(9), "A"), cited("b", "", "B", 1), cited("c", "", "A", 2)]
    out = await b.build(result(chunks, query="why"), "inline", 100, session=s)
    assert out.total_tokens == 4 and len(out.citations) == 3
    entry = s.history[0]
    assert (entry.query, entry.chunk_ids, entry.sources, entry.strategy, entry.tokens_used) == (
        "why", ["a", "b", "c"], ["A", "B"], "hybrid", 4)
    empty = await b.build(result([]), "inline", 10, s)
    assert empty == KnowledgeContextOutput([], [], [], 0, {"strategy_used": "hybrid", "reranker_used": "rrf",
                                                           "query": "q"})
    assert s.state.total_retrievals == 2 and s.history[1].chunk_ids == []


async def test_builder_uses_a_derived_estimate_and_any_session():
    class Flat(DefaultKnowledgeContextBuilder):
        def _estimate_tokens(self, chunks):
            return 5 * len(chunks)

    class Recorder:
        calls = []

        async def track_retrieval(self, *args):
            self.calls.append(args)

    rec = Recorder()
    out = await Flat().build(result([chunk("a", "x"), chunk("b", "y")]), "inline", 9, session=rec)
    assert out.total_tokens == 5 and rec.calls == [("q", ["a"], ["s1"], "hybrid", 5)]
    assert DefaultKnowledgeContextBuilder()._estimate_tokens([{"content": text(8)}, {}, chunk("a", "")]) == 4


@pytest.mark.parametrize("estimate", ["5", 1.5, None, True])
async def test_a_derived_estimate_that_is_no_count_is_refused_by_name(estimate):
    class Odd(DefaultKnowledgeContextBuilder):
        def _estimate_tokens(self, chunks):
            return estimate

    with pytest.raises(TypeError, match=r"^_estimate_tokens\(\) must be "):
        await Odd().build(result([chunk("a", "x")]), "inline", 9)


@pytest.mark.parametrize("cost, budget, kept", [(2**64, 2**64, 1), (2**63 - 1, 2**63 - 1, 1), (2**62, 2**63 - 1, 1)])
async def test_costs_near_and_past_64_bits_stop_at_the_budget(cost, budget, kept):
    # A sum of costs past the largest count is past any budget; it never wraps round to a small one.
    class Dear(DefaultKnowledgeContextBuilder):
        def _estimate_tokens(self, chunks):
            return cost

    out = await Dear().build(result([chunk("a", "x"), chunk("b", "y"), chunk("c", "z")]), "inline", budget)
    assert len(out.documents) == kept and out.total_tokens > 0


# ---- sessions ----


async def test_new_session_and_budget():
    s = KnowledgeSession("s1")
    assert s.remaining_tokens == 4000 and s.history == [] and s.state == KnowledgeSessionState()
    assert await s.get_context_summary() == {
        "session_id": "s1", "total_tokens_used": 0, "total_retrievals": 0, "shown_chunks": 0,
        "accepted_chunks": 0, "rejected_chunks": 0, "visited_sources": []}
    small = KnowledgeSession("s2", max_tokens=100)
    await small.track_retrieval("q", ["a"], ["A"], "hybrid", 60)
    await small.track_retrieval("q", [], [], "hybrid", 70)
    assert small.state.total_tokens_used == 130 and small.state.total_retrievals == 2
    assert small.remaining_tokens == 0
    assert KnowledgeSession("z", None, None, 0).remaining_tokens == 0
    assert KnowledgeSession("n", max_tokens=-5).remaining_tokens == 0


async def test_session_tracking_marks_and_exclusion():
    s = KnowledgeSession("s")
    before = datetime.datetime.now()
    await s.track_retrieval("q1", ["a", "b"], ["A"], "hybrid", 3)
    await s.track_retrieval("q2", ["b", "c"], ["B"], "keyword", 4)
    await s.mark_accepted(["a", "x"])
    await s.mark_rejected(["a", "r"])
    summary = await s.get_context_summary()
    assert summary["shown_chunks"] == 3 and summary["accepted_chunks"] == 2 and summary["rejected_chunks"] == 2
    assert sorted(summary["visited_sources"]) == ["A", "B"]
    assert [e.chunk_ids for e in s.history] == [["a", "b"], ["b", "c"]]
    entry = s.history[0]
    assert entry.accepted is None and entry.timestamp.tzinfo is None
    assert before <= entry.timestamp <= datetime.datetime.now()
    assert [s.was_shown(i) for i in "abcx"] == [True, True, True, False]
    assert [s.should_exclude(i) for i in ["a", "r", "c", "x", "never"]] == [True, True, True, False, False]
    listed = s.history
    listed.clear()
    listed_entry = s.history[0]
    listed_entry.accepted = True
    assert len(s.history) == 2 and s.history[0].accepted is True
    assert s.state is s.state
    s.state.shown_chunks.add("direct")
    assert s.was_shown("direct")


async def test_session_manager():
    m = InMemoryKnowledgeSessionManager()
    assert isinstance(m, KnowledgeSessionManager)
    first = await m.create("id")
    second = await m.create("id", max_tokens=500, user_id="u", conversation_id="c")
    assert first is not second and await m.get("id") is second and second.remaining_tokens == 500
    assert second._user_id == "u" and second._conversation_id == "c"
    await first.track_retrieval("q", ["a"], [], "s", 1)
    with pytest.raises(TypeError, match="budget"):
        await m.create("id", budget=5)
    assert await m.get("id") is second
    await m.close("id")
    await m.close("id")
    assert await m.get("id") is None and await m.get("never") is None
    assert m._sessions == {}


@pytest.mark.parametrize("tenant, error", [(5, TypeError), ("__default__", ValueError)])
async def test_session_manager_refuses_bad_tenants_and_stores_nothing(tenant, error):
    m = InMemoryKnowledgeSessionManager()
    for call in (m.create("s", tenant=tenant), m.get("s", tenant=tenant), m.close("s", tenant=tenant)):
        with pytest.raises(error, match="tenant"):
            await call
    assert m._sessions == {}


async def test_session_manager_keeps_the_most_recently_used_within_its_bound():
    m = InMemoryKnowledgeSessionManager(max_sessions=2)
    a, b = await m.create("a"), await m.create("b", tenant="t1")
    assert await m.get("a") is a  # "a" is now the more recent of the two
    c = await m.create("c")
    assert await m.get("b", tenant="t1") is None and await m.get("a") is a and await m.get("c") is c
    await b.track_retrieval("q", ["x"], [], "s", 1)  # a forgotten session still works for its holder
    assert b.was_shown("x") and list(m._sessions) == [(DEFAULT_TENANT, "a"), (DEFAULT_TENANT, "c")]
    replaced = await m.create("a")
    assert replaced is not a and len(m._sessions) == 2 and await m.get("c") is c
    assert InMemoryKnowledgeSessionManager().max_sessions == 10000
    assert InMemoryKnowledgeSessionManager(max_sessions=None).max_sessions is None


@pytest.mark.parametrize("bound, error", [(0, ValueError), (-3, ValueError), (True, TypeError), (2.0, TypeError)])
def test_session_manager_refuses_bad_bounds(bound, error):
    with pytest.raises(error, match="max_sessions"):
        InMemoryKnowledgeSessionManager(max_sessions=bound)


def test_history_entry_record():
    e = RetrievalHistoryEntry("q", ["a"], ["A"], "hybrid", 3)
    assert e.accepted is None and isinstance(e.timestamp, datetime.datetime)
    assert e == RetrievalHistoryEntry("q", ["a"], ["A"], "hybrid", 3, e.timestamp)


def test_context_package_exports():
    import quarlo.runtime.knowledge.context as ctx

    assert ctx.__all__ == ["DefaultKnowledgeContextBuilder", "InMemoryKnowledgeSessionManager",
                           "KnowledgeContextBuilder", "KnowledgeContextOutput", "KnowledgeSession",
                           "KnowledgeSessionManager", "KnowledgeSessionState", "RetrievalHistoryEntry"]


async def test_sessions_of_two_tenants_do_not_cross():
    """The knowledge runtime holds one session manager for every tenant and hands it to its search
    pipeline: two tenants (and the default namespace) with two users each, using the same session ids,
    never reach each other's sessions through it."""
    rt = KnowledgeRuntime()
    m = rt.session_manager
    assert rt._pipeline_registry.get(KnowledgeOperation.SEARCH)._session_manager is m
    tenants = ("t1", "t2", None)
    made = {}
    for tenant in tenants:
        for user in ("u1", "u2"):
            made[tenant, user] = await m.create(f"{user}-session", user_id=user, tenant=tenant)
    for (tenant, user), session in made.items():
        assert await m.get(f"{user}-session", tenant=tenant) is session
    b = DefaultKnowledgeContextBuilder()
    await b.build(result([chunk("a", "alpha", "A")]), "inline", 100, session=await m.get("u1-session", tenant="t1"))
    assert made["t1", "u1"].was_shown("a")
    assert not any(s.was_shown("a") or s.history for key, s in made.items() if key != ("t1", "u1"))
    await m.close("u1-session", tenant="t1")
    assert await m.get("u1-session", tenant="t1") is None
    assert await m.get("u1-session", tenant="t2") is made["t2", "u1"]
    assert await m.get("u1-session") is made[None, "u1"]
    assert await m.get("u2-session", tenant="t3") is None
