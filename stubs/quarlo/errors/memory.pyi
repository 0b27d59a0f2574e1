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

class MemoryOperationError(QuarloError): ...
class MemoryStorageError(MemoryOperationError): ...

class MemoryNotFoundError(MemoryOperationError):
    def __init__(self, memory_id: str) -> None: ...

class MemoryConflictError(MemoryOperationError):
    def __init__(self, memory_id: str, reason: str = "") -> None: ...

class MemoryTimeoutError(MemoryOperationError):
    def __init__(self, operation: str, timeout_ms: float) -> None: ...

class MemoryPermissionError(MemoryOperationError):
    def __init__(self, memory_id: str, required: list[str]) -> None: ...

class MemoryQuotaError(MemoryOperationError):
    def __init__(self, scope: str, limit: int, current: int) -> None: ...

class MemoryEmbeddingDimensionError(MemoryOperationError):
    def __init__(self, query_dimensions: int, stored_dimensions: list[int], skipped: int) -> None: ...
