import datetime
from types import TracebackType
from typing import Any, Optional

from quarlo.observability.metrics.base import MetricPoint
from quarlo.observability.metrics.histograms import Histogram

class _DurationGuard:
    def __init__(self, *args: Any, **kwargs: Any) -> None: ...
    def __enter__(self) -> None: ...
    def __exit__(self, exc_type: Optional[type[BaseException]], exc: Optional[BaseException],
                 tb: Optional[TracebackType]) -> bool: ...

def duration_point(name: str, duration_ms: float, *, labels: Optional[dict[str, str]] = None,
                   timestamp: Optional[datetime.datetime] = None) -> MetricPoint: ...
def measure_duration(collector: Any, name: str, *, labels: Optional[dict[str, str]] = None,
                     histogram: Optional[Histogram] = None) -> _DurationGuard: ...
