"""The knowledge retrieval log: records, counters and the statistics mapping."""

import pytest

from quarlo.runtime.knowledge import KnowledgeObservability as Exported
from quarlo.runtime.knowledge.contracts.models import KnowledgeChunk, KnowledgeRetrievalResult
from quarlo.runtime.knowledge.observability import KnowledgeObservability, KnowledgeRetrievalRecord


def result(total_chunks, chunks=0, **kw):
    fields = dict(query="q", strategy_used="hybrid", reranker_used="rrf", tokens_used=7, latency_ms=2.5, budget=100)
    fields.update(kw)
    listed = [KnowledgeChunk(f"c{i}", "text", "s", "S", i, 1.0) for i in range(chunks)]
    return KnowledgeRetrievalResult(chunks=listed, total_chunks=total_chunks, sources=[], **fields)


def test_new_log_is_empty():
    obs = KnowledgeObservability()
    assert Exported is KnowledgeObservability
    assert obs.retrievals == []
    assert obs.get_stats() == {
        "total_retrievals": 0,
        "avg_latency_ms": 0.0,
        "cache_hits": 0,
        "cache_misses": 0,
        "cache_hit_rate": 0.0,
        "fallback_usage": 0,
        "circuit_breaker_trips": 0,
        "strategy_usage": {},
        "reranker_usage": {},
        "avg_chunks_returned": 0.0,
    }
    assert list(obs.get_stats()) == [
        "total_retrievals", "avg_latency_ms", "cache_hits", "cache_misses", "cache_hit_rate", "fallback_usage",
        "circuit_breaker_trips", "strategy_usage", "reranker_usage", "avg_chunks_returned",
    ]


def test_record_defaults_and_mutability():
    rec = KnowledgeRetrievalRecord()
    assert (rec.query, rec.strategy_used, rec.reranker_used, rec.chunks_returned, rec.tokens_used) == ("", "", "", 0, 0)
    assert (rec.latency_ms, rec.cache_hit, rec.fallback_used, rec.fallback_from, rec.fallback_to) == (
        0.0, False, False, "", "")
    rec.query = "filled in"
    assert rec == KnowledgeRetrievalRecord(query="filled in")


def test_a_result_is_logged_by_its_total_chunks_as_a_miss():
    obs = KnowledgeObservability()
    obs.record_retrieval(result(12, chunks=5))
    [logged] = obs.retrievals
    assert isinstance(logged, KnowledgeRetrievalRecord)
    assert (logged.query, logged.strategy_used, logged.reranker_used) == ("q", "hybrid", "rrf")
    assert (logged.chunks_returned, logged.tokens_used, logged.latency_ms, logged.cache_hit) == (12, 7, 2.5, False)
    stats = obs.get_stats()
    assert (stats["cache_misses"], stats["cache_hits"], stats["avg_chunks_returned"]) == (1, 0, 12.0)


def test_usage_counts_skip_empty_names_and_averages_are_real():
    obs = KnowledgeObservability()
    for chunks, strategy in [(1, "keyword"), (2, "keyword"), (2, "")]:
        obs.record_retrieval(KnowledgeRetrievalRecord(query="q", strategy_used=strategy, chunks_returned=chunks,
                                                      latency_ms=float(chunks)))
    stats = obs.get_stats()
    assert stats["strategy_usage"] == {"keyword": 2}
    assert stats["reranker_usage"] == {}
    assert (stats["total_retrievals"], stats["cache_misses"]) == (3, 3)
    assert stats["avg_chunks_returned"] == 5 / 3
    assert stats["avg_latency_ms"] == 5 / 3


def test_hit_counts_add_up_and_the_rate_uses_only_cache_counters():
    obs = KnowledgeObservability()
    obs.record_cache_hit()
    assert obs.get_stats()["cache_hit_rate"] == 1.0
    assert obs.get_stats()["total_retrievals"] == 0
    obs.record_retrieval(KnowledgeRetrievalRecord(cache_hit=True))
    obs.record_cache_miss()
    stats = obs.get_stats()
    assert (stats["cache_hits"], stats["cache_misses"], stats["total_retrievals"]) == (2, 1, 1)
    assert stats["cache_hit_rate"] == 2 / 3


def test_fallbacks_and_trips_are_plain_counts():
    obs = KnowledgeObservability()
    obs.record_fallback("hybrid", "keyword")
    obs.record_fallback("semantic", "keyword")
    obs.record_retrieval(KnowledgeRetrievalRecord(fallback_used=True, fallback_from="a", fallback_to="b"))
    obs.record_circuit_breaker_trip("hybrid")
    obs.record_circuit_breaker_trip("keyword")
    stats = obs.get_stats()
    assert (stats["fallback_usage"], stats["circuit_breaker_trips"]) == (3, 2)


def test_stats_are_copies_and_retrievals_is_the_live_log():
    obs = KnowledgeObservability()
    live = obs.retrievals
    obs.record_retrieval(KnowledgeRetrievalRecord(strategy_used="hybrid", reranker_used="rrf"))
    first = obs.get_stats()
    first["strategy_usage"]["hybrid"] = 99
    first["reranker_usage"].clear()
    assert obs.get_stats()["strategy_usage"] == {"hybrid": 1}
    assert obs.get_stats()["reranker_usage"] == {"rrf": 1}
    assert len(live) == 1 and live is obs.retrievals


def test_the_log_keeps_the_latest_records_while_stats_cover_all():
    obs = KnowledgeObservability(max_records=3)
    for i in range(5):
        obs.record_retrieval(KnowledgeRetrievalRecord(query=str(i), chunks_returned=i, latency_ms=1.0))
    assert [r.query for r in obs.retrievals] == ["2", "3", "4"]
    stats = obs.get_stats()
    assert stats["total_retrievals"] == 5
    assert stats["avg_chunks_returned"] == 2.0
    assert KnowledgeObservability().max_records == 10000
    unbounded = KnowledgeObservability(max_records=None)
    for _ in range(20001):
        unbounded.record_retrieval(KnowledgeRetrievalRecord())
    assert len(unbounded.retrievals) == 20001


@pytest.mark.parametrize("bad, error", [(0, ValueError), (-1, ValueError), ("5", TypeError), (True, TypeError)])
def test_bad_bounds_are_refused(bad, error):
    with pytest.raises(error, match="max_records"):
        KnowledgeObservability(max_records=bad)


def test_a_record_that_cannot_be_read_changes_nothing():
    obs = KnowledgeObservability()
    with pytest.raises(TypeError):
        obs.record_retrieval(KnowledgeRetrievalRecord(latency_ms="slow"))
    assert obs.retrievals == [] and obs.get_stats()["cache_misses"] == 0
