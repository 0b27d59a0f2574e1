"""Metric records: `MetricType`, `Metric` (an instrument's report) and `MetricPoint` (an exported sample)."""
import datetime
import enum
from typing import Optional

class MetricType(enum.Enum):
    """The kind of a metric point."""
    COUNTER = "counter"
    GAUGE = "gauge"
    HISTOGRAM = "histogram"
    SUMMARY = "summary"

class Metric:
    """A named value taken at a moment, with labels and an optional unit and description."""
    name: str
    value: float
    timestamp: datetime.datetime
    labels: dict[str, str]
    unit: Optional[str]
    description: Optional[str]
    def __init__(self, name: str, value: float, timestamp: datetime.datetime, labels: dict[str, str],
                 unit: Optional[str] = None, description: Optional[str] = None) -> None: ...

class MetricPoint:
    """An exported metric sample; histogram points also carry per-bucket counts and the 0.5, 0.95 and 0.99 quantile estimates."""
    name: str
    type: MetricType
    value: float
    timestamp: datetime.datetime
    labels: dict[str, str]
    bucket_bounds: Optional[list[float]]
    bucket_counts: Optional[list[int]]
    quantile_values: Optional[dict[float, float]]
    def __init__(self, name: str, type: MetricType, value: float, timestamp: datetime.datetime,
                 labels: dict[str, str], bucket_bounds: Optional[list[float]] = None,
                 bucket_counts: Optional[list[int]] = None,
                 quantile_values: Optional[dict[float, float]] = None) -> None: ...
