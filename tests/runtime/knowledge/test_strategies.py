import asyncio
import logging

import pytest

from knowledge_standins import chunk, source
from quarlo.core.types import Message
from quarlo.foundation.resilience.circuit_breaker import CircuitState
from quarlo.foundation.resilience.registry import CircuitBreakerRegistry
from quarlo.foundation.resilience.retry import RetryPolicy
from quarlo.runtime.knowledge import KnowledgeRetriever, RetrievalStrategyRegistry
from quarlo.runtime.knowledge.contracts import RetrievalCandidate
from quarlo.runtime.knowledge.contracts.retrieval import (
    RetrievalRequest,
    RetrievalResponse,
    RetrieverContract,
    RetrieverRegistry,
)
from quarlo.runtime.knowledge.fallback import KnowledgeFallbackChain
from quarlo.runtime.knowledge.multi_query import _DEFAULT_PROMPT, MultiQueryRetriever, QueryEmbedder
from quarlo.runtime.knowledge.parent_document import (
    PARENT_MARKER,
    ParentDocumentRetriever,
    _rescore,
    split_into_children,
)
from quarlo.runtime.knowledge.retrieval_strategy import KnowledgeRetrievalStrategy


def cand(cid, score, **metadata):
    return RetrievalCandidate(chunk(cid, f"text {cid}", **metadata), score, source("s1"), "hybrid", {"k": score})


def ids(candidates):
    return [c.chunk.id for c in candidates]


# ---- strategy runner ----


class Contract(RetrieverContract):
    def __init__(self, name, answer=None, error=None):
        self._name = name
        self.answer = answer
        self.error = error
        self.calls = 0

    @property
    def name(self):
        return self._name

    async def retrieve(self, request):
        self.calls += 1
        if self.error is not None:
            raise self.error
        return self.answer


def runner_with(*retrievers, **policy):
    reg = RetrieverRegistry()
    for r in retrievers:
        reg.register(r)
    breakers = CircuitBreakerRegistry()
    pol = None
    if policy:
        import types

        base = dict(default_strategy="hybrid", fallback_strategies=["semantic", "keyword"],
                    circuit_breaker_enabled=True, timeout_ms=30000.0)
        base.update(policy)
        pol = types.SimpleNamespace(**base)
    return KnowledgeRetrievalStrategy(reg, breakers, pol), breakers


def test_runner_builds_one_step_per_distinct_name():
    runner, breakers = runner_with()
    steps = runner._build_steps()
    assert [s.name for s in steps] == ["hybrid", "semantic", "keyword"]
    assert sorted(breakers.get_all()) == ["retrieval.hybrid", "retrieval.keyword", "retrieval.semantic"]
    assert steps[0].circuit_breaker is breakers.get("retrieval.hybrid") and steps[0].timeout_ms == 30000.0
    runner, _ = runner_with(default_strategy="semantic", fallback_strategies=["semantic", "keyword"])
    assert [s.name for s in runner._build_steps()] == ["semantic", "keyword"]
    runner, breakers = runner_with(circuit_breaker_enabled=False)
    assert all(s.circuit_breaker is None for s in runner._build_steps()) and breakers.get_all() == {}


async def test_runner_returns_the_first_answer_with_its_latency(clock):
    answer = RetrievalResponse([], "semantic")
    sem = Contract("semantic", answer)
    kw = Contract("keyword", RetrievalResponse([], "keyword"))
    runner, breakers = runner_with(sem, kw)
    request = RetrievalRequest("q")
    got = await runner.retrieve(request)
    assert got is answer and kw.calls == 0 and isinstance(got.latency_ms, float)
    # The unregistered default counted a success on its breaker.
    assert breakers.get("retrieval.hybrid")._success_count == 1


async def test_runner_retries_then_falls_back_and_logs_the_failure(clock, caplog):
    clock.auto_advance()
    bad = Contract("hybrid", error=RuntimeError("index offline"))
    good = Contract("keyword", RetrievalResponse([], "keyword"))
    runner, breakers = runner_with(bad, good)
    with caplog.at_level(logging.WARNING, "quarlo.runtime.knowledge.retrieval_strategy"):
        got = await runner.retrieve(RetrievalRequest("q"))
    assert got.strategy_used == "keyword" and bad.calls == 4
    assert got.latency_ms == pytest.approx(700.0, abs=0.01)
    assert breakers.get("retrieval.hybrid").failure_count == 1
    assert "'hybrid' failed after 4 attempt(s)" in caplog.text and "index offline" in caplog.text
    for _ in range(4):
        await runner.retrieve(RetrievalRequest("q"))
    assert breakers.get("retrieval.hybrid").state == CircuitState.OPEN
    bad.calls = 0
    await runner.retrieve(RetrievalRequest("q"))
    assert bad.calls == 0


async def test_runner_answers_none_when_every_strategy_fails(clock):
    clock.auto_advance()
    runner, _ = runner_with(*(Contract(n, error=ValueError(n)) for n in ["hybrid", "semantic", "keyword"]))
    got = await runner.retrieve(RetrievalRequest("q"))
    assert (got.candidates, got.strategy_used, got.metadata) == ([], "none", {})


async def test_runner_lets_cancellation_through(clock):
    class Slow(Contract):
        async def retrieve(self, request):
            await asyncio.sleep(3600)

    runner, breakers = runner_with(Slow("hybrid"))
    task = asyncio.ensure_future(runner.retrieve(RetrievalRequest("q")))
    await clock.settle()
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert breakers.get("retrieval.hybrid").failure_count == 0


# ---- fallback chain ----


class Strategy:
    def __init__(self, result=None, error=None):
        self.result = result
        self.error = error
        self.calls = []

    async def retrieve(self, query, embedding, sources, max_chunks, **kwargs):
        self.calls.append((query, embedding, sources, max_chunks, kwargs))
        if self.error:
            raise self.error
        return self.result


class Reg:
    def __init__(self, **strategies):
        self.strategies = strategies

    def get(self, name):
        return self.strategies.get(name)


async def test_chain_returns_the_first_answer_unchanged():
    hybrid, keyword = Strategy(["hit"]), Strategy(["other"])
    chain = KnowledgeFallbackChain(["hybrid", "keyword"], Reg(hybrid=hybrid, keyword=keyword))
    got = await chain.execute("q", None, [], 5, tenant="t", filters=None)
    assert got == ["hit"] and keyword.calls == []
    assert hybrid.calls == [("q", None, [], 5, {"tenant": "t", "filters": None})]
    assert chain.get_circuit_breakers()["hybrid"]._success_count == 1
    empty = KnowledgeFallbackChain(["a", "b"], Reg(a=Strategy([]), b=Strategy(["x"])))
    assert await empty.execute("q", None, [], 5) == []


async def test_chain_unknown_names_failures_and_breakers(clock):
    clock.auto_advance()
    second = Strategy(["x"])
    chain = KnowledgeFallbackChain(["ghost", "b"], Reg(b=second))
    assert await chain.execute("q", None, [], 1) == ["x"]
    assert chain.get_circuit_breakers()["ghost"]._success_count == 1
    bad = Strategy(error=RuntimeError("no"))
    chain = KnowledgeFallbackChain(["a", "b"], Reg(a=bad, b=second))
    for _ in range(3):
        assert await chain.execute("q", None, [], 1) == ["x"]
    assert len(bad.calls) == 9
    assert chain.get_circuit_breakers()["a"].state == CircuitState.OPEN
    await chain.execute("q", None, [], 1)
    assert len(bad.calls) == 9
    assert await KnowledgeFallbackChain([], Reg()).execute("q", None, [], 1) is None


async def test_chain_without_retries_applies_the_time_out(clock):
    clock.auto_advance()

    class Slow(Strategy):
        async def retrieve(self, *args, **kwargs):
            await asyncio.sleep(10)

    # a step that never answers in time: its 50 ms limit passes long before its 10 s end, however loaded
    chain = KnowledgeFallbackChain(["slow", "b"], Reg(slow=Slow(), b=Strategy(["b"])),
                                   retry_policy=RetryPolicy(max_retries=0), timeout_ms=50)
    assert await chain.execute("q", None, [], 1) == ["b"]
    assert chain.get_circuit_breakers()["slow"].failure_count == 1


def test_chain_record_and_breakers():
    chain = KnowledgeFallbackChain(["a", "a"], Reg())
    assert chain.retry_policy.max_retries == 2 and chain.timeout_ms == 5000.0 and chain.failure_threshold == 3
    assert len(chain._steps) == 2 and chain._steps[0].circuit_breaker is not chain._steps[1].circuit_breaker
    shown = chain.get_circuit_breakers()
    assert shown == {"a": chain._steps[1].circuit_breaker}
    shown.clear()
    assert len(chain.get_circuit_breakers()) == 1
    assert chain._steps[0].circuit_breaker._failure_threshold == 3


# ---- multi-query ----


class Provider:
    def __init__(self, reply=None, error=None):
        self.reply = reply
        self.error = error
        self.messages = []

    async def conversation(self, messages, **options):
        self.messages.append((messages, options))
        if self.error:
            raise self.error
        return self.reply


class Base(KnowledgeRetriever):
    def __init__(self, per_query):
        self.per_query = per_query
        self.calls = []

    @property
    def name(self):
        return "base"

    async def retrieve(self, query, embedding, sources, max_chunks, similarity_threshold, filters=None, *, tenant):
        self.calls.append((query, embedding, max_chunks, tenant))
        return [cand(cid, s) for cid, s in self.per_query.get(query, [])]


async def test_multi_query_parses_variants_and_merges_best_scores():
    provider = Provider("1. alpha\n2) beta\n\n- \n3.\n- gamma\n• delta")
    base = Base({"q": [("A", 0.8), ("B", 0.5)], "alpha": [("A", 0.8)], "beta": [("B", 0.9), ("C", 0.1)]})
    r = MultiQueryRetriever(base, provider)
    got = await r.retrieve("q", [1.0], [], 2, 0.0, tenant="t")
    assert [c[0] for c in base.calls] == ["q", "alpha", "beta", "gamma"]
    assert ids(got) == ["B", "A"] and got[0].score == 0.9
    [message], options = provider.messages[0][0], provider.messages[0][1]
    assert isinstance(message, Message) and message.role == "user" and options == {}
    assert message.content == _DEFAULT_PROMPT.format(n=3, query="q")
    assert isinstance(r, KnowledgeRetriever) and r.name == "multi_query"


@pytest.mark.parametrize(
    "reply, variants",
    [("3.5 release notes\n7 habits summary\n-based search", ["5 release notes", "7 habits summary", "based search"]),
     ("q\nQ\nQ\r\nother", ["Q", "other"]), ("", []), ("1. - x", ["- x"])],
)
async def test_multi_query_reply_lines(reply, variants):
    assert await MultiQueryRetriever(Base({}), Provider(reply))._generate_queries("q") == variants


async def test_multi_query_degrades_on_provider_and_embedder_failures(caplog):
    base = Base({"q": [("A", 0.2), ("A", 0.3)]})
    with caplog.at_level(logging.WARNING, "quarlo.runtime.knowledge.multi_query"):
        got = await MultiQueryRetriever(base, None).retrieve("q", None, [], 5, 0.0, tenant=None)
    assert ids(got) == ["A"] and got[0].score == 0.3 and len(base.calls) == 1
    assert "multi-query generation failed; using original query only" in caplog.text

    class Embedder:
        async def embed(self, text):
            if text == "two":
                raise RuntimeError("boom")
            return [len(text)]

    assert isinstance(Embedder(), QueryEmbedder)
    caplog.clear()
    base = Base({})
    with caplog.at_level(logging.WARNING, "quarlo.runtime.knowledge.multi_query"):
        await MultiQueryRetriever(base, Provider("one\ntwo\nthree"), embedder=Embedder()).retrieve(
            "q", [9], [], 0, 0.0, tenant=None)
    assert [(c[0], c[1]) for c in base.calls] == [("q", [9]), ("one", [3]), ("two", [9]), ("three", [5])]
    assert "embedding variant 'two' failed" in caplog.text


async def test_multi_query_template_errors_and_counts():
    provider = Provider("a\nb")
    with pytest.raises(KeyError, match="audience"):
        await MultiQueryRetriever(Base({}), provider, prompt_template="{audience} {query}").retrieve(
            "q", None, [], 3, 0.0, tenant=None)
    assert provider.messages == []
    r = MultiQueryRetriever(Base({}), provider, num_queries=0, prompt_template="")
    assert r._prompt_template == _DEFAULT_PROMPT and await r._generate_queries("q") == ["a"]
    r = MultiQueryRetriever(Base({}), Provider("x"), prompt_template="{{n}} {n}: {query}")
    await r._generate_queries("Q")
    assert r._provider.messages[0][0][0].content == "{n} 3: Q"


# ---- parent document ----


def test_split_into_children_windows():
    parent = chunk("P", "abcdefghij", "s1", parent_id="old", tag=1)
    kids = split_into_children([parent], 4, overlap=2)
    assert [k.content for k in kids] == ["abcd", "cdef", "efgh", "ghij", "ij"]
    assert [k.id for k in kids] == [f"P:child:{i}" for i in range(5)] and [k.chunk_index for k in kids] == list(range(5))
    assert kids[0].metadata == {"parent_id": "P", "tag": 1} and parent.metadata["parent_id"] == "old"
    assert kids[0].citation is None and kids[0].score == 0.0 and kids[0].source_id == "s1"
    parents = [chunk("E", ""), chunk("F", "héllo wörld")]
    kids = split_into_children(parents, 5, parent_id_key="up")
    assert [k.id for k in kids] == ["F:child:0", "F:child:1", "F:child:2"] and kids[1].content == " wörl"
    assert kids[0].metadata["up"] == "F" and split_into_children([], 3) == []
    parent.metadata[PARENT_MARKER] = True
    assert PARENT_MARKER not in split_into_children([chunk("P", "ab")], 1)[0].metadata


@pytest.mark.parametrize("overlap", [4, 9])
def test_split_into_children_overlap_not_below_the_size_steps_by_the_size(overlap):
    kids = split_into_children([chunk("P", "abcdefghij")], 4, overlap=overlap)
    assert [k.content for k in kids] == ["abcd", "efgh", "ij"]


@pytest.mark.parametrize("size, overlap", [(0, 0), (-3, 0), (4, -1)])
def test_split_into_children_refuses_bad_windows(size, overlap):
    with pytest.raises(ValueError, match=f"{overlap}"):
        split_into_children([chunk("P", "abcdefghij")], size, overlap=overlap)


async def test_parent_document_retrieval():
    parents = {"P": chunk("P", "parent P"), "Q": chunk("Q", "parent Q")}
    fetched = []

    async def fetch(pid, *, tenant):
        fetched.append((pid, tenant))
        return parents.get(pid)

    base = Base({})
    children = [cand("c1", 0.9, parent_id="P"), cand("n", 0.8), cand("c2", 0.7, parent_id="P"),
                cand("c3", 0.6, parent_id="Q"), cand("g", 0.5, parent_id="GONE"), cand("g2", 0.4, parent_id="GONE"),
                cand("e", 0.3, parent_id="")]

    async def retrieve(*args, tenant):
        return children

    base.retrieve = retrieve
    r = ParentDocumentRetriever(base, fetch)
    got = await r.retrieve("q", None, [], 10, 0.0, tenant="t")
    assert ids(got) == ["P", "n", "Q", "g", "g2", "e"]
    assert got[0].score == 0.9 and got[0].chunk.score == 0.9 and parents["P"].score == 0.0
    assert got[0].strategy == "parent_document" and got[0].breakdown is children[0].breakdown
    assert got[1] is children[1]
    assert fetched == [("P", "t"), ("Q", "t"), ("GONE", "t"), ("GONE", "t")]
    children[:] = [cand("c1", 0.5, parent_id="P"), cand("c2", 0.8, parent_id="P")]
    got = await r.retrieve("q", None, [], 10, 0.0, tenant=None)
    assert len(got) == 1 and got[0].score == 0.8 and got[0].chunk.score == 0.8 and got[0].breakdown == {"k": 0.8}
    assert await r.retrieve("q", None, [], 0, 0.0, tenant=None) == []
    c = cand("x", 0.1)
    copy = _rescore(c, 0.7)
    assert copy is not c and copy.breakdown is c.breakdown and copy.chunk.score == 0.7 and c.score == 0.1
    assert _rescore(c, 0.7, {}).breakdown == {}
