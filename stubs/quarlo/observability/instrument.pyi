"""Duration measurement: `duration_point` and the `measure_duration` context manager."""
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
                   timestamp: Optional[datetime.datetime] = None) -> MetricPoint:
    """A histogram-typed `MetricPoint` for one duration in milliseconds: a copy of `labels` (or an empty map), `timestamp` or the current UTC time, no buckets. Any duration passes through unchanged (zero, negative or NaN too); text, a bool or None is refused."""
def measure_duration(collector: Any, name: str, *, labels: Optional[dict[str, str]] = None,
                     histogram: Optional[Histogram] = None) -> _DurationGuard:
    """A single-use context manager timing its block on the monotonic clock. On exit it records the elapsed milliseconds into `histogram` (if given) and hands `collector.export_metrics` one point labelled with `labels` plus "status" ("ok", or "error" when the block raised). An ordinary export failure is logged on quarlo.observability.instrument; the block's own exception always passes on unchanged."""
