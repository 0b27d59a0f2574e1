"""Duration measurement of the memory pipelines: MemoryMetrics and InstrumentedPipeline."""
from collections.abc import Sequence
from typing import Any

from quarlo.memory.pipeline.registry import MemoryOperation, MemoryPipeline
from quarlo.memory.pipeline.results import PipelineResult
from quarlo.observability.metrics.histograms import Histogram

_METRIC_NAME: str

class MemoryMetrics:
    """One duration histogram per memory operation (named memory.<operation>.duration_ms), made on first request with the given bucket bounds."""

    def __init__(self, bounds: Sequence[float] | None = None) -> None: ...
    def histogram(self, operation: str) -> Histogram:
        """The histogram of `operation`, made on the first request."""
    def stats(self) -> dict[str, dict[str, float]]:
        """A new map: operation -> {count, avg_ms, p50_ms, p95_ms, p99_ms}, in order of first request."""

class InstrumentedPipeline(MemoryPipeline):
    """Wraps a memory pipeline: every execute is timed on the monotonic clock, recorded into the metrics' histogram of the operation and exported as one "memory.operation.duration_ms" point with the labels operation and status ("ok" or "error"). Other members are read from the wrapped pipeline."""

    def __init__(self, inner: MemoryPipeline, *, metrics: MemoryMetrics | None = None, collector: Any = None) -> None: ...
    @property
    def name(self) -> MemoryOperation:
        """The wrapped pipeline's MemoryOperation."""
    async def execute(self, request: Any) -> PipelineResult[Any]:
        """Awaits the wrapped pipeline's execute and returns its very result; the duration is recorded and exported whatever the outcome, and a failure of the wrapped pipeline passes on unchanged."""
    def __getattr__(self, name: str) -> Any: ...

__all__ = ["InstrumentedPipeline", "MemoryMetrics"]
