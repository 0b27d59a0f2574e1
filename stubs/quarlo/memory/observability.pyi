"""Memory operation statistics: the `measure` guard and the MemoryObservability operation log."""
from typing import Any

from quarlo.memory.runtime import MemoryOperationResult

class MemoryOperationRecord:
    """One reported operation outcome: operation, success, memory_id, error and duration_ms."""

    operation: str
    success: bool
    memory_id: str | None
    error: str | None
    duration_ms: float | None
    def __init__(self, operation: str, success: bool, memory_id: str | None = None, error: str | None = None,
                 duration_ms: float | None = None) -> None: ...

class MemoryObservability:
    """An in-process log of memory operation outcomes, oldest first, with success and failure counts over all operations or one of them. It has no bound."""

    def __init__(self) -> None: ...
    @property
    def operations(self) -> list[MemoryOperationRecord]:
        """The stored list of records itself (not a copy), oldest first."""
    def record_operation(self, operation: str, result: MemoryOperationResult) -> None:
        """Appends a MemoryOperationRecord of `operation` with the success, memory_id and error of `result` (a MemoryOperationResult)."""
    def get_stats(self, operation: str | None = None) -> dict[str, int]:
        """{"total", "success", "failure"} over every record, or over those of `operation`."""

class _Measure:
    def __init__(self, *args: Any, **kwargs: Any) -> None: ...
    async def __aenter__(self) -> None: ...
    async def __aexit__(self, exc_type: Any, exc: Any, tb: Any) -> bool: ...

def measure(operation: str, *, metrics: Any = None, collector: Any = None) -> _Measure:
    """`async with measure(op, metrics=..., collector=...):` times the block, records the elapsed milliseconds into the histogram of `op` and exports one "memory.operation.duration_ms" point labelled operation and status ("error" when the block raised). The block's outcome is never changed."""

__all__ = ["MemoryObservability", "MemoryOperationRecord", "measure"]
