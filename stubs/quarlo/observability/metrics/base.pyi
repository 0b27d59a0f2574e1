import datetime
import enum
from typing import Optional

class MetricType(enum.Enum):
    COUNTER = "counter"
    GAUGE = "gauge"
    HISTOGRAM = "histogram"
    SUMMARY = "summary"

class Metric:
    name: str
    value: float
    timestamp: datetime.datetime
    labels: dict[str, str]
    unit: Optional[str]
    description: Optional[str]
    def __init__(self, name: str, value: float, timestamp: datetime.datetime, labels: dict[str, str],
                 unit: Optional[str] = None, description: Optional[str] = None) -> None: ...

class MetricPoint:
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
