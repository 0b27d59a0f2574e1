"""Knowledge domain metrics (KnowledgeDomainMetrics) and the collector that feeds them from events."""
from typing import Any

from quarlo.events.base import Event
from quarlo.observability.metrics.counters import Counter
from quarlo.observability.metrics.gauges import Gauge
from quarlo.observability.metrics.histograms import Histogram

class KnowledgeDomainMetrics:
    """The eleven metrics of the knowledge domain, each named "knowledge.*"."""
    @property
    def retrieval_count(self) -> Counter:
        """Counter "knowledge.retrieval.count": plus 1 on each "retrieval.completed" event."""
    @property
    def retrieval_latency(self) -> Histogram:
        """Histogram "knowledge.retrieval.latency": each "retrieval.completed" event's "latency_ms"."""
    @property
    def retrieval_errors(self) -> Counter:
        """Counter "knowledge.retrieval.errors": plus 1 on each "retrieval.failed" event."""
    @property
    def chunks_returned(self) -> Histogram:
        """Histogram "knowledge.retrieval.chunks_returned": each "retrieval.completed" event's "chunks_returned"."""
    @property
    def chunks_embedded(self) -> Counter:
        """Counter "knowledge.ingestion.chunks_embedded": plus each "ingestion.completed" event's "chunks_embedded"."""
    @property
    def strategy_usage(self) -> Counter:
        """Counter "knowledge.strategy.usage": plus 1 per "retrieval.fallback_used"; its "strategy" label is the latest one's."""
    @property
    def fallback_usage(self) -> Counter:
        """Counter "knowledge.strategy.fallback": plus 1 on each "retrieval.fallback_used" event."""
    @property
    def cache_hits(self) -> Counter:
        """Counter "knowledge.cache.hits": plus 1 on each "cache.hit" event."""
    @property
    def cache_misses(self) -> Counter:
        """Counter "knowledge.cache.misses": plus 1 on each "cache.miss" event."""
    @property
    def sources_total(self) -> Gauge:
        """Gauge "knowledge.sources.total"; no event updates it."""
    @property
    def sources_ready(self) -> Gauge:
        """Gauge "knowledge.sources.ready"; no event updates it."""
    def __init__(self) -> None: ...

class KnowledgeMetricsCollector:
    """Subscribes to six events on an emitter and updates a KnowledgeDomainMetrics from them."""
    def __init__(self, metrics: KnowledgeDomainMetrics, event_emitter: Any) -> None: ...
    @property
    def _metrics(self) -> KnowledgeDomainMetrics: ...
    @property
    def _emitter(self) -> Any: ...
    async def _on_retrieval_completed(self, event: Event) -> None: ...
    async def _on_retrieval_failed(self, event: Event) -> None: ...
    async def _on_fallback_used(self, event: Event) -> None: ...
    async def _on_cache_hit(self, event: Event) -> None: ...
    async def _on_cache_miss(self, event: Event) -> None: ...
    async def _on_ingestion_completed(self, event: Event) -> None: ...

__all__ = ["KnowledgeDomainMetrics", "KnowledgeMetricsCollector"]
