from typing import Any

from quarlo.memory.runtime import MemoryOperationResult

class MemoryOperationRecord:
    """One reported operation outcome."""

    operation: str
    success: bool
    memory_id: str | None
    error: str | None
    duration_ms: float | None
    def __init__(self, operation: str, success: bool, memory_id: str | None = None, error: str | None = None,
                 duration_ms: float | None = None) -> None: ...

class MemoryObservability:
    """An in-process log of memory operation outcomes."""

    def __init__(self) -> None: ...
    @property
    def operations(self) -> list[MemoryOperationRecord]: ...
    def record_operation(self, operation: str, result: MemoryOperationResult) -> None: ...
    def get_stats(self, operation: str | None = None) -> dict[str, int]: ...

class _Measure:
    def __init__(self, *args: Any, **kwargs: Any) -> None: ...
    async def __aenter__(self) -> None: ...
    async def __aexit__(self, exc_type: Any, exc: Any, tb: Any) -> bool: ...

def measure(operation: str, *, metrics: Any = None, collector: Any = None) -> _Measure: ...

__all__ = ["MemoryObservability", "MemoryOperationRecord", "measure"]
