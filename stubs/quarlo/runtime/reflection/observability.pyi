"""ReflectionObservability: counters of the reflections that pass through the runtime facade."""
from typing import Any

from quarlo.runtime.reflection.types.enums import ReflectionType
from quarlo.runtime.reflection.types.models import ReflectionResult

class ReflectionObservability:
    """Four counters in process memory: reflections running now, started, completed with status
    COMPLETED and with status FAILED. Nothing is timed, logged or kept per execution or tenant."""
    def __init__(self) -> None: ...
    def on_reflection_started(self, execution_id: str, reflection_type: ReflectionType | str) -> None:
        """Counts a started reflection (running and total)."""
    def on_reflection_completed(self, result: ReflectionResult) -> None:
        """Counts a completion: one fewer running (never below 0), and a success or failure by the result's status."""
    def get_metrics(self) -> dict[str, Any]:
        """A new dictionary: active_reflections, total_reflections, success_count, failed_count."""
    def reset(self) -> None:
        """All four counters back to 0."""
    @property
    def _active(self) -> int: ...
    @property
    def _total(self) -> int: ...
    @property
    def _success(self) -> int: ...
    @property
    def _failed(self) -> int: ...

__all__ = ["ReflectionObservability"]
