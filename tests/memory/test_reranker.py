"""Memory rerankers: interface, keyword, cross-encoder (real missing runtime and injected model),
embedding and LLM rerankers, factory and package surface."""
import asyncio
import importlib.util
import inspect
import logging
import sys
import threading
from datetime import datetime, timedelta, timezone

import pytest

import quarlo.memory.reranker as R
import quarlo.memory.reranker.cross_encoder as ce
from quarlo.memory.plan import MemoryPlan, StrategyType
from quarlo.memory.record import MemoryRecord
from quarlo.memory.reranker.factory import RerankerFactory
from quarlo.memory.reranker.llm import _parse_score
from quarlo.memory.retrieval import RetrievalResult, ScoreBreakdown
from quarlo.memory.types import MemoryType

T0 = datetime(2024, 1, 1, 12)


def hit(id, content, age=0, embedding=None, score=0.9, breakdown=None):
    rec = MemoryRecord(id, content, MemoryType.FACT, "t1", 1, {}, T0 - timedelta(days=age), T0,
                       embedding=embedding)
    r = RetrievalResult(rec, score, StrategyType.KEYWORD)
    if breakdown is not None:
        r.breakdown = breakdown
    return r


def ids(results):
    return [r.entry.id for r in results]


# --- interface ---------------------------------------------------------------------------------------

def test_interface_is_abstract():
    with pytest.raises(TypeError):
        R.MemoryReranker()

    class Half(R.MemoryReranker):
        pass

    with pytest.raises(TypeError):
        Half()

    class Mine(R.MemoryReranker):
        async def rerank(self, query, results):
            return results

    assert isinstance(Mine(), R.MemoryReranker)
    for cls in (R.KeywordReranker, R.CrossEncoderReranker, R.EmbeddingReranker, R.LLMReranker):
        assert issubclass(cls, R.MemoryReranker)
        assert inspect.iscoroutinefunction(cls.rerank)
        assert list(inspect.signature(cls.rerank).parameters) == ["self", "query", "results"]


# --- keyword -----------------------------------------------------------------------------------------

async def test_keyword_reranker_worked_example_and_ties():
    hits = [hit("sat", "The cat sat", age=0), hit("dog", "the dog", age=1), hit("two", "A cat and a cat", age=5)]
    out = await R.KeywordReranker().rerank("cat cat the bird", hits)
    assert out is hits
    assert ids(out) == ["sat", "two", "dog"]  # the tie goes to the older record
    assert [h.score for h in out] == pytest.approx([0.4894, 0.2447, 0.2447], abs=1e-4)
    for h in out:
        assert h.breakdown.keyword == h.breakdown.total == h.score and h.breakdown.weights == {}


async def test_keyword_reranker_untouched_and_breakdown_rules():
    hits = [hit("a", "alpha", score=0.3), hit("b", "beta", score=0.7)]
    before = [(h.score, h.breakdown) for h in hits]
    for q in ("", "?!"):
        out = await R.KeywordReranker().rerank(q, hits)
        assert ids(out) == ["a", "b"] and [(h.score, h.breakdown) for h in out] == before
    assert await R.KeywordReranker().rerank("x", []) == []
    prior = ScoreBreakdown(embedding=0.8, entity=0.6, weights={"w": 1.0})
    one = [hit("a", "alpha gamma", breakdown=prior)]
    await R.KeywordReranker().rerank("alpha beta", one)
    b = one[0].breakdown
    assert one[0].score == pytest.approx(0.5)  # single hit: every token weighs ln(4/3)
    assert (b.embedding, b.entity, b.weights, b.keyword) == (0.8, 0.0, {}, b.total)
    # Every content without words: all score 0.0 and the order is by time alone, oldest first.
    empty = [hit("new", "...", age=0), hit("old", "!!", age=9), hit("mid", "", age=3)]
    await R.KeywordReranker().rerank("alpha", empty)
    assert ids(empty) == ["old", "mid", "new"] and {h.score for h in empty} == {0.0}


async def test_mixed_zone_times_compare_without_raising():
    naive = hit("naive", "same", age=0)
    aware = hit("aware", "same")
    aware.entry.created_at = datetime(2000, 1, 1, tzinfo=timezone.utc)
    out = await R.KeywordReranker().rerank("same", [naive, aware])
    assert ids(out) == ["aware", "naive"]


# --- cross-encoder -----------------------------------------------------------------------------------

class Spy:
    def __init__(self, looked):
        self.looked = looked

    def find_spec(self, name, path=None, target=None):
        if name.startswith("sentence_transformers"):
            self.looked.append(name)
        return None


@pytest.mark.skipif(importlib.util.find_spec("sentence_transformers") is not None,
                    reason="the runtime is installed here")
async def test_cross_encoder_falls_back_with_the_real_missing_runtime(monkeypatch, caplog):
    monkeypatch.setattr(ce, "_CROSS_ENCODER_AVAILABLE", None)
    with caplog.at_level(logging.WARNING, logger="quarlo.memory.reranker.cross_encoder"):
        first = R.CrossEncoderReranker()
        looked = []
        monkeypatch.setattr(sys, "meta_path", [Spy(looked)] + sys.meta_path)
        second = R.CrossEncoderReranker("other")
    assert ce._CROSS_ENCODER_AVAILABLE is False and looked == []
    warnings = [r.getMessage() for r in caplog.records]
    assert warnings == ["cross-encoder unavailable; CrossEncoderReranker falling back to KeywordReranker"] * 2
    assert first._model_name == "cross-encoder/ms-marco-MiniLM-L-6-v2" and second._model is None
    assert isinstance(first._fallback, R.KeywordReranker)
    a = [hit("x", "cat dog"), hit("y", "cat")]
    b = [hit("x", "cat dog"), hit("y", "cat")]
    out = await first.rerank("dog", a)
    expected = await R.KeywordReranker().rerank("dog", b)
    assert out is a and ids(out) == ids(expected) and [h.score for h in out] == [h.score for h in expected]


class FakeCrossEncoder:
    instances = []

    def __init__(self, name, **kwargs):
        self.name, self.kwargs, self.calls, self.values = name, kwargs, [], None
        FakeCrossEncoder.instances.append(self)

    def predict(self, pairs):
        self.calls.append((list(pairs), threading.current_thread() is threading.main_thread()))
        return self.values if self.values is not None else [float(len(c)) * -1.0 for _, c in pairs]


@pytest.fixture
def injected(monkeypatch):
    FakeCrossEncoder.instances.clear()
    monkeypatch.setattr(ce, "_load_cross_encoder_cls", lambda: FakeCrossEncoder)
    return FakeCrossEncoder


async def test_cross_encoder_scores_with_an_injected_model(injected):
    rr = R.CrossEncoderReranker("mini")
    model = injected.instances[0]
    assert rr._model is model and rr._fallback is None and model.name == "mini"
    model.values = [-3.2, -1.0, -1.0]
    hits = [hit("a", "first"), hit("b", "second", age=1), hit("c", "third", age=3)]
    out = await rr.rerank("q", hits)
    assert out is hits and ids(out) == ["c", "b", "a"]
    assert [h.score for h in out] == [-1.0, -1.0, -3.2]
    assert model.calls[0] == ([("q", "first"), ("q", "second"), ("q", "third")], False)  # off the loop thread
    b = out[0].breakdown
    assert (b.llm, b.total, b.entity, b.keyword, b.embedding) == (-1.0, -1.0, 0.0, 0.0, 0.0)
    model.values = [0.5]
    short = [hit("a", "x", score=0.1), hit("b", "y", score=0.9)]
    await rr.rerank("q", short)  # the surplus hit keeps its score and still takes part in the sort
    assert ids(short) == ["b", "a"] and short[0].score == 0.9
    model.values = []
    assert await rr.rerank("q", []) == [] and model.calls[-1][0] == []


async def test_cross_encoder_model_that_cannot_load_falls_back(monkeypatch, caplog):
    class Broken:
        def __init__(self, name, **kwargs):
            raise OSError("no weights here")

    monkeypatch.setattr(ce, "_load_cross_encoder_cls", lambda: Broken)
    with caplog.at_level(logging.WARNING):
        rr = R.CrossEncoderReranker("mini")
    assert rr._model is None and isinstance(rr._fallback, R.KeywordReranker)
    text = caplog.text
    assert "memory cross-encoder 'mini'" in text
    assert "cross-encoder unavailable; CrossEncoderReranker falling back to KeywordReranker" in text


async def test_cross_encoder_predict_failure_leaves_hits(injected):
    rr = R.CrossEncoderReranker()

    def boom(pairs):
        raise RuntimeError("model broke")

    rr._model.predict = boom
    hits = [hit("a", "x", score=0.4)]
    with pytest.raises(RuntimeError, match="model broke"):
        await rr.rerank("q", hits)
    assert hits[0].score == 0.4


# --- embedding ---------------------------------------------------------------------------------------

class Embedder:
    def __init__(self, vector, needs_fit=False, fitted=True, fail=False):
        self.vector, self.needs_corpus_fit, self.is_fitted, self.fail, self.calls = vector, needs_fit, fitted, fail, []

    async def embed(self, text):
        self.calls.append(text)
        if self.fail:
            raise ConnectionError("embedder down")
        return self.vector


async def test_embedding_reranker_orders_by_similarity():
    hits = [hit("none", "a", score=0.99), hit("neg", "b", embedding=[-1.0, 0.0]),
            hit("pos", "c", embedding=[1.0, 1.0]), hit("short", "d", embedding=[1.0]),
            hit("empty", "e", embedding=[], age=2)]
    e = Embedder([1.0, 0.0])
    out = await R.EmbeddingReranker(e).rerank("query", hits)
    assert e.calls == ["query"] and out is hits
    assert ids(out) == ["pos", "empty", "none", "short", "neg"]
    assert out[0].score == pytest.approx(2 ** -0.5) and out[-1].score == -1.0
    assert out[0].breakdown.embedding == out[0].breakdown.total == out[0].score


@pytest.mark.parametrize("embedder", [Embedder([1.0], needs_fit=True, fitted=False), Embedder([0.0, 0.0])])
async def test_embedding_reranker_without_a_query_vector(embedder):
    hits = [hit("new", "a", embedding=[1.0, 0.0]), hit("old", "b", embedding=[1.0, 0.0], age=4)]
    await R.EmbeddingReranker(embedder).rerank("q", hits)
    assert ids(hits) == ["old", "new"] and [h.score for h in hits] == [0.0, 0.0]
    assert embedder.calls == ([] if embedder.needs_corpus_fit else ["q"])


async def test_embedding_reranker_failure_changes_nothing():
    e = Embedder([1.0], fail=True)
    hits = [hit("a", "x", score=0.5)]
    with pytest.raises(ConnectionError):
        await R.EmbeddingReranker(e).rerank("q", hits)
    assert hits[0].score == 0.5
    assert await R.EmbeddingReranker(Embedder([1.0])).rerank("q", []) == []


# --- LLM ---------------------------------------------------------------------------------------------

@pytest.mark.parametrize("reply, score", [
    ("score=0.85", 0.85), ("Score: .7", 0.7), ("relevance = 1.00", 1.0), ("RATING:0.3", 0.3),
    ("score=0.2, relevance: 0.9", 0.2), ("I would say 0.6 out of 1.0", 0.6), ("score=1.5", 0.5),
    ("score=-0.4", 0.4), ("score=1.05", 1.0), ("score: 10", 0.0), ("85%", 0.0), ("score=X.XX", 0.0),
])
def test_parse_score(reply, score):
    assert _parse_score(reply) == pytest.approx(score)


class ScriptedProvider:
    def __init__(self, replies):
        self.replies, self.calls = list(replies), []

    async def complete(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        reply = self.replies.pop(0)
        if isinstance(reply, Exception):
            raise reply
        return reply


PROMPT = ("You are a relevance scoring system. Rate how relevant the following memory is to the query on a scale "
          "from 0.0 to 1.0.\n\nQuery: where?\n\nMemory: Paris  \n\nRespond with ONLY a score in the format: "
          "score=X.XX")


async def test_llm_reranker_judges_in_order_and_tolerates_failures(caplog):
    provider = ScriptedProvider(["score=0.4", RuntimeError("secret detail"), None, "Score: 0.9"])
    hits = [hit("a", "Paris  "), hit("b", "x"), hit("c", "y", age=2), hit("d", "z")]
    with caplog.at_level(logging.WARNING, logger="quarlo.memory.reranker.llm"):
        out = await R.LLMReranker(provider).rerank("where?", hits)
    assert out is hits and ids(out) == ["d", "a", "c", "b"]
    assert [h.score for h in out] == [0.9, 0.4, 0.0, 0.0]
    assert provider.calls[0] == ((PROMPT,), {"temperature": 0.0, "max_tokens": 1024})
    assert all(len(args) == 1 for args, _ in provider.calls)
    messages = [r.getMessage() for r in caplog.records]
    assert messages == ["LLM scoring failed for entry b, defaulting to 0.0",
                        "LLM scoring failed for entry c, defaulting to 0.0"]
    assert "secret" not in caplog.text
    b = out[0].breakdown
    assert (b.llm, b.total, b.keyword, b.weights) == (0.9, 0.9, 0.0, {})
    assert await R.LLMReranker(ScriptedProvider([])).rerank("q", []) == []


async def test_llm_reranker_lets_cancellation_through():
    class Slow:
        async def complete(self, *a, **k):
            await asyncio.sleep(10)

    task = asyncio.ensure_future(R.LLMReranker(Slow()).rerank("q", [hit("a", "x")]))
    await asyncio.sleep(0)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task


# --- factory and package -----------------------------------------------------------------------------

@pytest.fixture
def factory():
    RerankerFactory.clear()
    yield RerankerFactory
    RerankerFactory.clear()


def plan(strategy, rerank=True):
    return MemoryPlan(strategy, "q", rerank=rerank)


def test_factory_defaults_registration_and_clear(factory):
    a = factory.resolve(plan(StrategyType.KEYWORD))
    b = factory.resolve(plan(StrategyType.KEYWORD))
    assert type(a) is R.KeywordReranker and a is not b
    for s in StrategyType:
        assert type(factory.resolve(plan(s, rerank=False))) is R.KeywordReranker
    mine, other = R.LLMReranker(None), R.LLMReranker(None)
    factory.register(StrategyType.KEYWORD, mine)
    factory.register(StrategyType.KEYWORD, other)
    assert factory.resolve(plan(StrategyType.KEYWORD)) is other is factory.resolve(plan(StrategyType.KEYWORD))
    factory.clear()
    assert type(factory.resolve(plan(StrategyType.KEYWORD))) is R.KeywordReranker


class Recorder:
    def __init__(self):
        self.entries = []

    def debug(self, event, **fields):
        self.entries.append((event, list(fields.items())))


@pytest.mark.parametrize("strategy, name, source, register", [
    (StrategyType.SEMANTIC, "KeywordReranker", "fallback", False),
    (StrategyType.RECENT, "KeywordReranker", "default", False),
    (StrategyType.HYBRID, "LLMReranker", "custom", True),
])
def test_factory_debug_entry(factory, monkeypatch, strategy, name, source, register):
    import quarlo.memory.reranker.factory as f
    rec = Recorder()
    monkeypatch.setattr(f, "_logger", rec)
    if register:
        factory.register(strategy, R.LLMReranker(None))
    factory.resolve(plan(strategy))
    assert rec.entries == []
    factory.resolve(plan(strategy), debug=True)
    assert rec.entries == [("reranker_factory_resolved",
                            [("strategy", strategy.value), ("reranker", name), ("source", source)])]
    monkeypatch.setattr(f, "_logger", None)
    assert isinstance(factory.resolve(plan(strategy), debug=True), R.MemoryReranker)


def test_factory_debug_entry_reaches_the_structured_logger():
    from quarlo.memory.reranker.factory import _logger
    from quarlo.logging import Logger
    assert isinstance(_logger, Logger) and _logger.name == "memory.reranker.factory"


def test_package_surface():
    assert R.__all__ == ["CrossEncoderReranker", "EmbeddingReranker", "KeywordReranker", "LLMReranker",
                         "MemoryReranker", "RerankerFactory"]
    assert "sentence_transformers" not in sys.modules
    assert str(inspect.signature(RerankerFactory.resolve)) == "(plan, debug=False)"


async def test_llm_reranker_accepts_a_plain_complete():
    class Plain:
        def complete(self, prompt, **options):
            return "relevance: 0.75"

    hits = [hit("a", "x")]
    await R.LLMReranker(Plain()).rerank("q", hits)
    assert hits[0].score == 0.75
