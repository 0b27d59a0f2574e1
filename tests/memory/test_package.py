"""The memory package surface."""
import quarlo
import quarlo.memory as memory
from quarlo.memory import contracts, record, types

EXPECTED_ORDER = [
    "GraphMemory", "Memory", "MemoryGraph", "MemoryCapabilities", "MemoryClassification", "MemoryContradiction",
    "MemoryItem", "MemoryRecord", "MemoryReadRepository", "MemoryRepository", "MemoryRelationship",
    "MemoryWriteRepository", "MemoryScope", "MemoryScores", "MemorySearchQuery", "MemoryType", "LifecycleState",
    "PaginatedResult", "StorageTier", "MemoryOperationError", "MemoryNotFoundError", "MemoryConflictError",
    "MemoryTimeoutError", "MemoryPermissionError", "MemoryQuotaError", "MemoryAdapter", "InMemoryAdapter",
    "IntelligenceEngine", "MemoryObservability", "MemoryRegistry", "MemoryRuntime", "MemoryOperationResult",
    "TenantContext", "MemoryAccessPolicy", "MemoryAuditEvent", "PipelineRegistry", "MemoryOperation",
    "MemoryPipeline", "PipelineResult", "StoreRequest", "SearchRequest", "UpdateRequest", "DeleteRequest"]


def test_export_list_keeps_the_fixed_order():
    names = memory.__all__
    assert names == [n for n in EXPECTED_ORDER if n in names]
    for required in ("MemoryRecord", "MemoryType", "LifecycleState", "MemorySearchQuery", "Memory", "GraphMemory",
                     "MemoryOperationError", "MemoryQuotaError", "PaginatedResult", "StorageTier"):
        assert required in names


def test_names_are_the_defining_objects():
    assert memory.MemoryType is types.MemoryType is contracts.MemoryType
    assert memory.MemoryRecord is record.MemoryRecord
    assert memory.LifecycleState is types.LifecycleState
    assert [m.value for m in memory.LifecycleState] == ["created", "updated", "archived", "deleted", "expired",
                                                        "quarantined"]
    assert memory.LifecycleState is not getattr(quarlo, "LifecycleState", None)
    import quarlo.errors.memory as errors
    assert memory.MemoryNotFoundError is errors.MemoryNotFoundError


def test_star_import_leaves_out_entry_and_backend():
    ns = {}
    exec("from quarlo.memory import *", ns)
    assert "MemoryRecord" in ns and "MemoryEntry" not in ns and "MemoryBackend" not in ns
