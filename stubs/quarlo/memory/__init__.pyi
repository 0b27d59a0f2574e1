"""Long-term memory: the memory record model and its shared contracts, with the errors of the memory subsystems."""
from quarlo.errors.memory import (
    MemoryConflictError as MemoryConflictError,
    MemoryNotFoundError as MemoryNotFoundError,
    MemoryOperationError as MemoryOperationError,
    MemoryPermissionError as MemoryPermissionError,
    MemoryQuotaError as MemoryQuotaError,
    MemoryTimeoutError as MemoryTimeoutError,
)
from quarlo.memory.adapters import (
    InMemoryAdapter as InMemoryAdapter,
    MemoryAdapter as MemoryAdapter,
)
from quarlo.memory.base import (
    GraphMemory as GraphMemory,
    Memory as Memory,
)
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
from quarlo.memory.graph import MemoryGraph as MemoryGraph
from quarlo.memory.intelligence import IntelligenceEngine as IntelligenceEngine
from quarlo.memory.observability import MemoryObservability as MemoryObservability
from quarlo.memory.pipeline.registry import (
    MemoryOperation as MemoryOperation,
    MemoryPipeline as MemoryPipeline,
    PipelineRegistry as PipelineRegistry,
)
from quarlo.memory.pipeline.requests import (
    DeleteRequest as DeleteRequest,
    SearchRequest as SearchRequest,
    StoreRequest as StoreRequest,
    UpdateRequest as UpdateRequest,
)
from quarlo.memory.pipeline.results import PipelineResult as PipelineResult
from quarlo.memory.record import MemoryRecord as MemoryRecord
from quarlo.memory.registry import MemoryRegistry as MemoryRegistry
from quarlo.memory.repositories import (
    MemoryReadRepository as MemoryReadRepository,
    MemoryRepository as MemoryRepository,
    MemoryWriteRepository as MemoryWriteRepository,
)
from quarlo.memory.runtime import (
    MemoryOperationResult as MemoryOperationResult,
    MemoryRuntime as MemoryRuntime,
)
from quarlo.memory.tenant import (
    MemoryAccessPolicy as MemoryAccessPolicy,
    MemoryAuditEvent as MemoryAuditEvent,
    TenantContext as TenantContext,
)
from quarlo.memory.types import (
    LifecycleState as LifecycleState,
    MemoryType as MemoryType,
)

__all__ = [
    "GraphMemory", "Memory", "MemoryGraph", "MemoryCapabilities", "MemoryClassification", "MemoryContradiction",
    "MemoryItem", "MemoryRecord", "MemoryReadRepository", "MemoryRepository", "MemoryRelationship",
    "MemoryWriteRepository", "MemoryScope", "MemoryScores", "MemorySearchQuery", "MemoryType", "LifecycleState",
    "PaginatedResult", "StorageTier", "MemoryOperationError", "MemoryNotFoundError", "MemoryConflictError",
    "MemoryTimeoutError", "MemoryPermissionError", "MemoryQuotaError", "MemoryAdapter", "InMemoryAdapter",
    "IntelligenceEngine", "MemoryObservability", "MemoryRegistry", "MemoryRuntime", "MemoryOperationResult",
    "TenantContext", "MemoryAccessPolicy", "MemoryAuditEvent", "PipelineRegistry", "MemoryOperation",
    "MemoryPipeline", "PipelineResult", "StoreRequest", "SearchRequest", "UpdateRequest", "DeleteRequest",
]
