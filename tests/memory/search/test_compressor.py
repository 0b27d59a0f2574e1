"""Result compression: token estimate, the four strategies and the compressor's pass-through."""
import logging

import pytest

from quarlo.memory.compressor import (CompressionStrategy, ContextCompressor, DeduplicateStrategy, HybridCompression,
                                      PriorityStrategy, TruncateStrategy, _estimate_tokens)
from quarlo.memory.plan import StrategyType
from quarlo.memory.retrieval import RetrievalResult

from .conftest import make_record


def hit(content, score=0.5, id=None):
    return RetrievalResult(make_record(id or content[:8] or "e", content, embed=False), score, StrategyType.KEYWORD)


def test_estimate_and_abstract():
    assert [_estimate_tokens("x" * n) for n in (0, 7, 8, 4000)] == [1, 1, 2, 1000]
    assert _estimate_tokens("é" * 8) == 2
    with pytest.raises(TypeError):
        CompressionStrategy()


async def test_strategies():
    a, b, c = hit("x" * 12), hit("y" * 40), hit("z" * 8)  # costs 3, 10, 2
    assert await TruncateStrategy().compress([a, b, c], 12) == [a]
    A, B, C = hit("aaaa", 0.5), hit("bbbb", 0.2), hit("cccc", 0.9)
    assert await PriorityStrategy().compress([A, B, C], 2) == [A, C]
    big = hit("q" * 400, 1.0)
    assert await PriorityStrategy().compress([A, big, B], 5) == []
    E1, E2 = hit("same", 0.1, "e1"), hit("same", 0.1, "e2")
    assert await PriorityStrategy().compress([E1, E2], 1) == [E1]
    d1, d2, d3 = hit("  Hello World ", id="d1"), hit("hello world", id="d2"), hit("hello  world", id="d3")
    assert await DeduplicateStrategy().compress([d1, d2, d3], 0) == [d1, d3]
    assert await HybridCompression().compress([d1, d2, A, C], 4) == [d1, C]


class Recorder:
    def __init__(self):
        self.events = []

    def debug(self, event, **fields):
        self.events.append((event, fields))


async def test_compressor_pass_through_budget_and_logs(monkeypatch):
    import quarlo.memory.compressor as compressor_mod

    log = Recorder()
    monkeypatch.setattr(compressor_mod, "_logger", log)
    hits = [hit("abcd" * 2, id="h1"), hit("efgh" * 2, id="h2")]  # 2 + 2 tokens
    quiet = ContextCompressor()
    assert await quiet.compress([], 0) == []
    assert await quiet.compress(hits, 4) is hits
    assert await quiet.compress(hits, 0) == [] and await quiet.compress(hits, -3) == []
    assert log.events == []
    loud = ContextCompressor(debug=True)
    assert await loud.compress(hits, 4) is hits
    assert log.events == [("compressor_no_compression", {"results_in": 2, "tokens": 4, "budget": 4})]
    dedup_only = ContextCompressor(DeduplicateStrategy(), debug=True)
    assert await dedup_only.compress(hits, 1) == hits
    event, fields = log.events[-1]
    assert event == "compressor_completed" and list(fields) == [
        "results_before", "results_after", "results_removed", "tokens_before", "tokens_after", "tokens_saved",
        "budget", "strategy", "latency_ms"]
    assert (fields["results_removed"], fields["tokens_saved"], fields["strategy"]) == (0, 0, "DeduplicateStrategy")


async def test_hybrid_drops_duplicates_before_spending_budget():
    d1, d2, other = hit("same text", 0.9, "d1"), hit("SAME TEXT ", 0.8, "d2"), hit("another!", 0.1, "o")
    assert await ContextCompressor().compress([d1, d2, other], 4) == [d1, other]
