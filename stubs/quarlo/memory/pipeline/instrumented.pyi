from collections.abc import Sequence
from typing import Any

from quarlo.memory.pipeline.registry import MemoryOperation, MemoryPipeline
from quarlo.memory.pipeline.results import PipelineResult
from quarlo.observability.metrics.histograms import Histogram

_METRIC_NAME: str

class MemoryMetrics:
    """One duration histogram per memory operation, made on first request."""

    def __init__(self, bounds: Sequence[float] | None = None) -> None: ...
    def histogram(self, operation: str) -> Histogram: ...
    def stats(self) -> dict[str, dict[str, float]]: ...

class InstrumentedPipeline(MemoryPipeline):
    """Times every execute of the wrapped pipeline; other members are read from the wrapped pipeline."""

    def __init__(self, inner: MemoryPipeline, *, metrics: MemoryMetrics | None = None, collector: Any = None) -> None: ...
    @property
    def name(self) -> MemoryOperation: ...
    async def execute(self, request: Any) -> PipelineResult[Any]: ...
    def __getattr__(self, name: str) -> Any: ...

__all__ = ["InstrumentedPipeline", "MemoryMetrics"]
