from typing import Protocol, runtime_checkable

from quarlo.runtime.reflection.types.models import ReflectionResult

@runtime_checkable
class ReflectionHistoryStorage(Protocol):
    def store(self, result: ReflectionResult) -> None: ...
    def get(self, reflection_id: str) -> ReflectionResult | None: ...
    def list_by_execution(
        self, execution_id: str, reflection_type: str | None = None, limit: int = 100
    ) -> list[ReflectionResult]: ...
    def clear(self) -> None: ...

__all__ = ["ReflectionHistoryStorage"]
