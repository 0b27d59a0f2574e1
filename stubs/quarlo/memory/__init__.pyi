from quarlo.errors.memory import (
    MemoryConflictError as MemoryConflictError,
    MemoryNotFoundError as MemoryNotFoundError,
    MemoryOperationError as MemoryOperationError,
    MemoryPermissionError as MemoryPermissionError,
    MemoryQuotaError as MemoryQuotaError,
    MemoryTimeoutError as MemoryTimeoutError,
)
from quarlo.memory.adapters import InMemoryAdapter as InMemoryAdapter, MemoryAdapter as MemoryAdapter
from quarlo.memory.base import GraphMemory as GraphMemory, Memory as Memory
from quarlo.memory.contracts import (
    MemoryCapabilities as MemoryCapabilities,
    MemoryClassification as MemoryClassification,
    MemoryContradiction as MemoryContradiction,
    MemoryItem as MemoryItem,
    MemoryRelationship as MemoryRelationship,
    MemoryScope as MemoryScope,
    MemoryScores as MemoryScores,
    MemorySearchQuery as MemorySearchQuery,
    PaginatedResult as PaginatedResult,
    StorageTier as StorageTier,
)
from quarlo.memory.record import MemoryRecord as MemoryRecord
from quarlo.memory.registry import MemoryRegistry as MemoryRegistry
from quarlo.memory.repositories import MemoryReadRepository as MemoryReadRepository
from quarlo.memory.types import LifecycleState as LifecycleState, MemoryType as MemoryType

__all__ = [
    "GraphMemory", "Memory", "MemoryCapabilities", "MemoryClassification", "MemoryContradiction", "MemoryItem",
    "MemoryRecord", "MemoryReadRepository", "MemoryRelationship", "MemoryScope", "MemoryScores", "MemorySearchQuery", "MemoryType",
    "LifecycleState", "PaginatedResult", "StorageTier", "MemoryOperationError", "MemoryNotFoundError",
    "MemoryConflictError", "MemoryTimeoutError", "MemoryPermissionError", "MemoryQuotaError", "MemoryAdapter",
    "InMemoryAdapter", "MemoryRegistry",
]
