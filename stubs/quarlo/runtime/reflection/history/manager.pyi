"""InMemoryReflectionHistoryManager: finished reflection results in process memory."""
from typing import Any

from quarlo.runtime.reflection.types.enums import ReflectionType
from quarlo.runtime.reflection.types.models import ReflectionResult

class InMemoryReflectionHistoryManager:
    """Finished ReflectionResult records in process memory: by reflection id (a later result under
    the same id replaces the earlier one) and per execution id in store order, with a trend report
    per execution. Results are held by reference, never copied. Nothing is written anywhere and
    nothing is kept per tenant: the history grows with every store until clear()."""
    def __init__(self) -> None: ...
    @property
    def _history(self) -> dict[str, ReflectionResult]: ...
    @property
    def _by_execution(self) -> dict[str, list[str]]: ...
    def store(self, result: ReflectionResult) -> None:
        """Keeps `result` under its reflection_id and appends that id to its execution's list."""
    def get(self, reflection_id: str) -> ReflectionResult | None:
        """The result stored under `reflection_id`, or None."""
    def list_by_execution(
        self, execution_id: str, reflection_type: ReflectionType | str | None = None, limit: int = 100
    ) -> list[ReflectionResult]:
        """A new list of the execution's results, oldest first, of `reflection_type` when it is not None (a
        member or its value), cut like [:limit]."""
    def all(self, reflection_type: ReflectionType | str | None = None, limit: int = 100) -> list[ReflectionResult]:
        """A new list of every result in order of first store, filtered and cut like list_by_execution."""
    def analyze_trends(self, execution_id: str) -> dict[str, Any]:
        """{"total_reflections", "avg_confidence" (Neumaier mean of confidence_adjustment), "type_distribution"}
        over the execution's first 100 results; the first two alone when there are none."""
    def clear(self) -> None:
        """Forgets every result."""

__all__ = ["InMemoryReflectionHistoryManager"]
