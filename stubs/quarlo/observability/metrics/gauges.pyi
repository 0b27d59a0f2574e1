"""`Gauge`: a level that can be set, raised and lowered, under one merged label map."""
from typing import Optional

from quarlo.observability.metrics.base import Metric

class Gauge:
    """Holds a level; `record` sets it and merges labels into its one label map. Any number is applied unchanged (negative, NaN or infinite too); text, a bool or None is refused."""
    name: str
    value: float
    @property
    def _labels(self) -> dict[str, str]: ...
    def __init__(self, name: str) -> None: ...
    def set(self, value: float) -> None:
        """Replaces the level; labels untouched."""
    def increment(self, amount: float = 1) -> None:
        """Adds `amount`."""
    def decrement(self, amount: float = 1) -> None:
        """Subtracts `amount`."""
    def record(self, value: float, labels: Optional[dict[str, str]] = None) -> None:
        """Sets the level to `value`, then merges `labels`."""
    def get_metric(self) -> Metric:
        """A new `Metric` with the current level, the current UTC time and a copy of the labels."""
