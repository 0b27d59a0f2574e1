"""Memory errors."""
from quarlo.errors.base import QuarloError as QuarloError

__all__ = [
    "MemoryOperationError",
    "MemoryStorageError",
    "MemoryNotFoundError",
    "MemoryConflictError",
    "MemoryTimeoutError",
    "MemoryPermissionError",
    "MemoryQuotaError",
    "MemoryEmbeddingDimensionError",
]

class MemoryOperationError(QuarloError):
    """Root of the memory errors."""
class MemoryStorageError(MemoryOperationError):
    """A memory store failed."""

class MemoryNotFoundError(MemoryOperationError):
    """No stored memory has the id."""
    def __init__(self, memory_id: str) -> None: ...

class MemoryConflictError(MemoryOperationError):
    """A memory changed since the version an update expected."""
    def __init__(self, memory_id: str, reason: str = "") -> None: ...

class MemoryTimeoutError(MemoryOperationError):
    """A memory operation ran out of time (`timeout_ms` in milliseconds)."""
    def __init__(self, operation: str, timeout_ms: float) -> None: ...

class MemoryPermissionError(MemoryOperationError):
    """The tenant access policy refused a memory operation."""
    def __init__(self, memory_id: str, required: list[str]) -> None: ...

class MemoryQuotaError(MemoryOperationError):
    """A tenant reached its memory quota."""
    def __init__(self, scope: str, limit: int, current: int) -> None: ...

class MemoryEmbeddingDimensionError(MemoryOperationError):
    """No stored vector has the query embedding's dimension; the skipped ones have other dimensions."""
    def __init__(self, query_dimensions: int, stored_dimensions: list[int], skipped: int) -> None: ...
