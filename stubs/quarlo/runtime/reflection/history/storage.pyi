"""ReflectionHistoryStorage: the structural interface of a store of finished reflection results."""
from typing import Protocol, runtime_checkable

from quarlo.runtime.reflection.types.models import ReflectionResult

@runtime_checkable
class ReflectionHistoryStorage(Protocol):
    """Any object with these four synchronous operations is a reflection history store:
    store(result), get(reflection_id), list_by_execution(execution_id, reflection_type=None, limit=100)
    and clear()."""
    def store(self, result: ReflectionResult) -> None:
        """Keeps a finished ReflectionResult under its reflection id."""
    def get(self, reflection_id: str) -> ReflectionResult | None:
        """The ReflectionResult stored under `reflection_id`, or None."""
    def list_by_execution(
        self, execution_id: str, reflection_type: str | None = None, limit: int = 100
    ) -> list[ReflectionResult]:
        """A list of at most `limit` ReflectionResults of the execution, only those of `reflection_type` when given."""
    def clear(self) -> None:
        """Removes every stored result."""

__all__ = ["ReflectionHistoryStorage"]
