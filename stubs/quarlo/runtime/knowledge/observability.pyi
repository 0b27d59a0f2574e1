"""The knowledge runtime's retrieval log: KnowledgeRetrievalRecord and KnowledgeObservability."""
from typing import Any

from quarlo.runtime.knowledge.contracts.models import KnowledgeRetrievalResult

class KnowledgeRetrievalRecord:
    """One retrieval as logged. Every field has a default, so a search can start with an empty record and fill it in as it runs."""
    query: str
    strategy_used: str
    reranker_used: str
    chunks_returned: int
    tokens_used: int
    latency_ms: float
    cache_hit: bool
    fallback_used: bool
    fallback_from: str
    fallback_to: str
    def __init__(self, query: str = "", strategy_used: str = "", reranker_used: str = "", chunks_returned: int = 0,
                 tokens_used: int = 0, latency_ms: float = 0.0, cache_hit: bool = False,
                 fallback_used: bool = False, fallback_from: str = "", fallback_to: str = "") -> None: ...

class KnowledgeObservability:
    """The in-process log of knowledge searches: one KnowledgeRetrievalRecord per retrieval, cache hit and miss, fallback and circuit-breaker counters, and strategy and reranker usage, summarised by get_stats(). Nothing is written, emitted or logged. The statistics cover every retrieval recorded; `retrievals` keeps the most recent `max_records` of them (None: all)."""
    def __init__(self, *, max_records: int | None = 10000) -> None: ...
    @property
    def retrievals(self) -> list[KnowledgeRetrievalRecord]:
        """The log itself (not a copy), oldest first: records added later appear in a list obtained earlier."""
    @property
    def max_records(self) -> int | None:
        """How many of the most recent records `retrievals` keeps; None: all."""
    def record_retrieval(self, record: KnowledgeRetrievalRecord | KnowledgeRetrievalResult) -> None:
        """Logs a KnowledgeRetrievalRecord as it is, or a KnowledgeRetrievalResult as a new record of its figures (a cache miss, no fallback), and counts it."""
    def record_cache_hit(self) -> None:
        """Counts one cache hit."""
    def record_cache_miss(self) -> None:
        """Counts one cache miss."""
    def record_fallback(self, from_strategy: str, to_strategy: str) -> None:
        """Counts one fallback; the names are not kept."""
    def record_circuit_breaker_trip(self, strategy: str) -> None:
        """Counts one circuit-breaker trip; the name is not kept."""
    def get_stats(self) -> dict[str, Any]:
        """A new mapping: total_retrievals, avg_latency_ms, cache_hits, cache_misses, cache_hit_rate, fallback_usage, circuit_breaker_trips, strategy_usage, reranker_usage, avg_chunks_returned."""
    @property
    def _records(self) -> list[KnowledgeRetrievalRecord]: ...
    @property
    def _cache_hits(self) -> int: ...
    @property
    def _cache_misses(self) -> int: ...
    @property
    def _fallback_usage(self) -> int: ...
    @property
    def _circuit_breaker_trips(self) -> int: ...
    @property
    def _strategy_usage(self) -> dict[str, int]: ...
    @property
    def _reranker_usage(self) -> dict[str, int]: ...

__all__ = ["KnowledgeObservability", "KnowledgeRetrievalRecord"]
