import pytest

from quarlo.errors import memory
from quarlo.errors.base import QuarloError

FIXED = (
    ". No result can be produced. The embedding provider changed after these records were written \u2014 "
    "re-embed them with the current provider, or search with the provider that wrote them."
)


@pytest.mark.parametrize(
    "err, message, code, details",
    [
        (memory.MemoryNotFoundError("m1"), "Memory 'm1' not found", "MEMORY_NOT_FOUND", {"memory_id": "m1"}),
        (memory.MemoryConflictError("m1"), "Memory 'm1' conflict: ", "MEMORY_CONFLICT",
         {"memory_id": "m1", "reason": ""}),
        (memory.MemoryConflictError("m1", "version 3 != 2"), "Memory 'm1' conflict: version 3 != 2",
         "MEMORY_CONFLICT", {"memory_id": "m1", "reason": "version 3 != 2"}),
        (memory.MemoryTimeoutError("search", 1500.0), "Memory search timed out after 1500.0ms", "MEMORY_TIMEOUT",
         {"operation": "search", "timeout_ms": 1500.0}),
        (memory.MemoryTimeoutError(operation="store", timeout_ms=250), "Memory store timed out after 250ms",
         "MEMORY_TIMEOUT", {"operation": "store", "timeout_ms": 250}),
        (memory.MemoryPermissionError("m1", ["memory:delete"]), "Permission denied for memory 'm1'",
         "MEMORY_PERMISSION_DENIED", {"memory_id": "m1", "required": ["memory:delete"]}),
        (memory.MemoryQuotaError("tenant", 100, 100), "Memory quota exceeded for 'tenant': 100 > 100",
         "MEMORY_QUOTA_EXCEEDED", {"scope": "tenant", "limit": 100, "current": 100}),
        (memory.MemoryQuotaError(scope="t", limit=10, current=12), "Memory quota exceeded for 't': 12 > 10",
         "MEMORY_QUOTA_EXCEEDED", {"scope": "t", "limit": 10, "current": 12}),
        (memory.MemoryEmbeddingDimensionError(1536, [768, 1024], 12),
         "Embedding dimension mismatch: query has 1536 dimensions but all 12 stored vector(s) have 768, 1024" + FIXED,
         "MEMORY_EMBEDDING_DIMENSION_MISMATCH",
         {"query_dimensions": 1536, "stored_dimensions": [768, 1024], "skipped": 12}),
        (memory.MemoryEmbeddingDimensionError(8, [1024, 768, 768], 3),
         "Embedding dimension mismatch: query has 8 dimensions but all 3 stored vector(s) have 1024, 768, 768" + FIXED,
         "MEMORY_EMBEDDING_DIMENSION_MISMATCH",
         {"query_dimensions": 8, "stored_dimensions": [1024, 768, 768], "skipped": 3}),
        (memory.MemoryEmbeddingDimensionError(8, [], 0),
         "Embedding dimension mismatch: query has 8 dimensions but all 0 stored vector(s) have " + FIXED,
         "MEMORY_EMBEDDING_DIMENSION_MISMATCH", {"query_dimensions": 8, "stored_dimensions": [], "skipped": 0}),
    ],
)
def test_messages_codes_and_details(err, message, code, details):
    assert (str(err), err.code, err.details) == (message, code, details)
    assert list(err.details) == list(details)


def test_lists_in_details_are_the_callers_lists():
    required = ["memory:store"]
    dims = [768]
    assert memory.MemoryPermissionError("m", required).details["required"] is required
    assert memory.MemoryEmbeddingDimensionError(1, dims, 1).details["stored_dimensions"] is dims


def test_permission_message_does_not_name_the_permissions():
    assert str(memory.MemoryPermissionError("m", ["a"])) == str(memory.MemoryPermissionError("m", []))


@pytest.mark.parametrize("cls", [memory.MemoryOperationError, memory.MemoryStorageError])
def test_classes_without_own_constructor(cls):
    err = cls("m")
    assert (err.code, err.details) == ("UNKNOWN_ERROR", {})
    err = cls("Memory backend 'x' not found", code="MEMORY_NOT_FOUND", details={"name": "x"})
    assert (err.code, err.details) == ("MEMORY_NOT_FOUND", {"name": "x"})
    assert not isinstance(err, memory.MemoryNotFoundError)


def test_hierarchy():
    names = [
        "MemoryStorageError", "MemoryNotFoundError", "MemoryConflictError", "MemoryTimeoutError",
        "MemoryPermissionError", "MemoryQuotaError", "MemoryEmbeddingDimensionError",
    ]
    for name in names:
        cls = getattr(memory, name)
        assert cls.__bases__ == (memory.MemoryOperationError,)
        assert cls.__name__ == name
        if cls is not memory.MemoryStorageError:
            assert not issubclass(cls, memory.MemoryStorageError)
    assert memory.MemoryOperationError.__bases__ == (QuarloError,)
