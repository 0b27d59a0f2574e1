"""`Histogram`: counts values into fixed buckets and estimates percentiles; `DEFAULT_BUCKET_BOUNDS`."""
from typing import Optional, Sequence

from quarlo.observability.metrics.base import Metric, MetricPoint

DEFAULT_BUCKET_BOUNDS: tuple[float, ...]

class Histogram:
    """Counts recorded values into buckets (bucket i holds bounds[i-1] < v <= bounds[i], the last bucket everything above the last bound) with sum, count, minimum and maximum; values are not stored. Percentiles interpolate linearly inside the bucket holding the rank. Any number is recorded unchanged (NaN or infinite too); text, a bool or None is refused."""
    name: str
    @property
    def value(self) -> float:
        """The running sum of every recorded value."""
    @property
    def count(self) -> int:
        """How many values have been recorded."""
    @property
    def _labels(self) -> dict[str, str]: ...
    @property
    def _bounds(self) -> tuple[float, ...]: ...
    @property
    def _bucket_counts(self) -> list[int]: ...
    @property
    def _min(self) -> Optional[float]: ...
    @property
    def _max(self) -> Optional[float]: ...
    def __init__(self, name: str, bounds: Optional[Sequence[float]] = None) -> None: ...
    def record(self, value: float, labels: Optional[dict[str, str]] = None) -> None:
        """Counts `value` into its bucket and merges `labels` into the label map."""
    def average(self) -> float:
        """The mean of the recorded values; 0.0 when empty."""
    def percentile(self, q: float) -> float:
        """The estimated value at fraction `q` (0 <= q <= 1); 0.0 when empty. Raises ValueError for other q."""
    def p50(self) -> float:
        """The estimated median (percentile(0.5)); 0.0 when empty."""
    def p95(self) -> float:
        """The estimated 95th percentile; 0.0 when empty."""
    def p99(self) -> float:
        """The estimated 99th percentile; 0.0 when empty."""
    def get_metric(self) -> Metric:
        """A new `Metric` whose value is the average, with unit "ms"."""
    def get_metric_point(self) -> MetricPoint:
        """A new histogram `MetricPoint`: the sum as value, the bounds, the per-bucket counts (overflow last) and the 0.5, 0.95 and 0.99 quantile estimates."""
