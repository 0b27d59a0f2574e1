"""`Counter`: accumulates amounts (not held monotonic) under one merged label map."""
from typing import Optional

from quarlo.observability.metrics.base import Metric

class Counter:
    """Accumulates amounts; labels given to `record` merge into its one label map. Any number is applied unchanged (negative, NaN or infinite too); text, a bool or None is refused."""
    name: str
    value: float
    @property
    def _labels(self) -> dict[str, str]: ...
    def __init__(self, name: str) -> None: ...
    def increment(self, amount: float = 1) -> None:
        """Adds `amount` (default 1) to the value."""
    def record(self, value: float, labels: Optional[dict[str, str]] = None) -> None:
        """Adds `value`, then merges `labels` (a later value for a name replaces the earlier one)."""
    def get_metric(self) -> Metric:
        """A new `Metric` with the current value, the current UTC time and a copy of the labels."""
