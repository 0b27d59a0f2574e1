"""MemoryRetriever: dispatch by strategy type, events and the refusal of an unregistered type."""
import logging

import pytest

import quarlo.memory.retriever as retriever_mod
from quarlo.memory.plan import StrategyType
from quarlo.memory.retriever import MemoryRetriever
from quarlo.memory.strategy import KeywordStrategy, RecentStrategy, RRFStrategy, SummaryStrategy

from .conftest import FakeRepo, WordEmbedder, make_record, plan, policy


@pytest.fixture
def events():
    seen = []
    emitter = retriever_mod._emitter
    names = ("memory_retrieve_started", "memory_retrieve_completed", "memory_retrieve_failed")
    handlers = [(n, lambda e, n=n: seen.append((n, dict(e.data)))) for n in names]
    for n, h in handlers:
        emitter.on(n, h)
    yield seen
    for n, h in handlers:
        emitter.off(n, h)


def test_defaults_and_registration():
    r = MemoryRetriever()
    assert list(r._strategies) == [StrategyType.KEYWORD, StrategyType.RECENT, StrategyType.SUMMARY]
    assert isinstance(r.get_strategy(StrategyType.RECENT), RecentStrategy)
    assert r.get_strategy(StrategyType.SEMANTIC) is None
    assert r.get_strategy(StrategyType.KEYWORD) is not MemoryRetriever().get_strategy(StrategyType.KEYWORD)
    mine = KeywordStrategy()
    r2 = MemoryRetriever({StrategyType.KEYWORD: mine})
    assert r2.get_strategy(StrategyType.KEYWORD) is mine and isinstance(r2.get_strategy("summary"), SummaryStrategy)
    rrf = RRFStrategy(WordEmbedder())
    r2.register_strategy(StrategyType.RRF, rrf)
    assert list(r2._strategies)[-1] == StrategyType.RRF and r2.get_strategy(StrategyType.RRF) is rrf


async def test_unregistered_type_is_refused_before_any_event(events):
    with pytest.raises(ValueError) as err:
        await MemoryRetriever().retrieve(plan("q", strategy=StrategyType.SEMANTIC), policy(), FakeRepo([]))
    assert str(err.value) == ("Strategy 'semantic' not registered. Available: [<StrategyType.KEYWORD: 'keyword'>, "
                              "<StrategyType.RECENT: 'recent'>, <StrategyType.SUMMARY: 'summary'>]")
    assert events == []


async def test_events_and_debug_log(events, monkeypatch, repo):
    lines = []

    class Recorder:
        def debug(self, event, **fields):
            lines.append((event, fields))

    monkeypatch.setattr(retriever_mod, "_logger", Recorder())
    long_query = "cat " * 70
    hits = await MemoryRetriever(debug=True).retrieve(plan(long_query, strategy=StrategyType.RECENT, top_k=2),
                                                       policy(), repo)
    assert len(hits) == 2 and hits[0].entry.id == "e"
    (n1, started), (n2, done) = events
    assert n1 == "memory_retrieve_started" and started == {"strategy": "recent", "query": long_query[:100],
                                                           "tenant": "t1"}
    assert n2 == "memory_retrieve_completed" and done["results_count"] == 2
    assert isinstance(done["latency_ms"], float) and round(done["latency_ms"], 2) == done["latency_ms"]
    assert [e for e, _ in lines] == ["retriever_start", "retriever_completed"]
    assert lines[0][1] == {"strategy": "recent", "query": long_query[:100], "top_k": 2, "tenant": "t1"}
    assert lines[1][1]["results_found"] == 2
    lines.clear()
    await MemoryRetriever().retrieve(plan("q", strategy=StrategyType.RECENT), policy(), repo)
    assert lines == []


async def test_strategy_failure_is_reported_then_raised(events):
    class Broken(FakeRepo):
        async def find(self, plan, policy):
            raise KeyError("gone")

    with pytest.raises(KeyError):
        await MemoryRetriever().retrieve(plan("", strategy=StrategyType.RECENT), policy(), Broken([]))
    assert [n for n, _ in events] == ["memory_retrieve_started", "memory_retrieve_failed"]
    assert events[1][1]["error_type"] == "KeyError" and events[1][1]["error"] == "'gone'"
