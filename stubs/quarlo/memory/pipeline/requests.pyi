"""Request records of the memory operations."""
import datetime
from typing import Any

from quarlo.memory.contracts import MemoryScope, MemorySearchQuery
from quarlo.memory.record import MemoryRecord
from quarlo.memory.tenant import TenantContext

class PipelineRequest:
    """The fields every memory request carries."""

    trace_id: str
    timeout_ms: float | None
    request_id: str
    metadata: dict[str, Any]
    def __init__(self, trace_id: str = "", timeout_ms: float | None = None, request_id: str = "", metadata: dict[str, Any] = ...) -> None: ...

class StoreRequest(PipelineRequest):
    """Stores one record."""

    trace_id: str
    timeout_ms: float | None
    request_id: str
    metadata: dict[str, Any]
    record: MemoryRecord | None
    context: TenantContext | None
    scope: MemoryScope | None
    def __init__(self, trace_id: str = "", timeout_ms: float | None = None, request_id: str = "", metadata: dict[str, Any] = ..., record: MemoryRecord | None = None, context: TenantContext | None = None, scope: MemoryScope | None = None) -> None: ...

class SearchRequest(PipelineRequest):
    """Runs one memory search."""

    trace_id: str
    timeout_ms: float | None
    request_id: str
    metadata: dict[str, Any]
    query: MemorySearchQuery | None
    context: TenantContext | None
    def __init__(self, trace_id: str = "", timeout_ms: float | None = None, request_id: str = "", metadata: dict[str, Any] = ..., query: MemorySearchQuery | None = None, context: TenantContext | None = None) -> None: ...

class UpdateRequest(PipelineRequest):
    """Replaces a stored record under a version check."""

    trace_id: str
    timeout_ms: float | None
    request_id: str
    metadata: dict[str, Any]
    record: MemoryRecord | None
    context: TenantContext | None
    expected_version: int
    def __init__(self, trace_id: str = "", timeout_ms: float | None = None, request_id: str = "", metadata: dict[str, Any] = ..., record: MemoryRecord | None = None, context: TenantContext | None = None, expected_version: int = 0) -> None: ...

class DeleteRequest(PipelineRequest):
    """Soft-deletes one record."""

    trace_id: str
    timeout_ms: float | None
    request_id: str
    metadata: dict[str, Any]
    memory_id: str
    context: TenantContext | None
    def __init__(self, trace_id: str = "", timeout_ms: float | None = None, request_id: str = "", metadata: dict[str, Any] = ..., memory_id: str = "", context: TenantContext | None = None) -> None: ...

class ArchiveRequest(PipelineRequest):
    """Archives one record."""

    trace_id: str
    timeout_ms: float | None
    request_id: str
    metadata: dict[str, Any]
    memory_id: str
    context: TenantContext | None
    def __init__(self, trace_id: str = "", timeout_ms: float | None = None, request_id: str = "", metadata: dict[str, Any] = ..., memory_id: str = "", context: TenantContext | None = None) -> None: ...

class RestoreRequest(PipelineRequest):
    """Restores one archived record."""

    trace_id: str
    timeout_ms: float | None
    request_id: str
    metadata: dict[str, Any]
    memory_id: str
    context: TenantContext | None
    def __init__(self, trace_id: str = "", timeout_ms: float | None = None, request_id: str = "", metadata: dict[str, Any] = ..., memory_id: str = "", context: TenantContext | None = None) -> None: ...

class ConsolidateRequest(PipelineRequest):
    """Consolidates one tenant's memories."""

    trace_id: str
    timeout_ms: float | None
    request_id: str
    metadata: dict[str, Any]
    tenant: str
    context: TenantContext | None
    def __init__(self, trace_id: str = "", timeout_ms: float | None = None, request_id: str = "", metadata: dict[str, Any] = ..., tenant: str = "", context: TenantContext | None = None) -> None: ...

class FeedbackRequest(PipelineRequest):
    """Records one relevance judgement."""

    trace_id: str
    timeout_ms: float | None
    request_id: str
    metadata: dict[str, Any]
    result_id: str
    feedback_type: str
    comment: str
    context: TenantContext | None
    def __init__(self, trace_id: str = "", timeout_ms: float | None = None, request_id: str = "", metadata: dict[str, Any] = ..., result_id: str = "", feedback_type: str = "relevant", comment: str = "", context: TenantContext | None = None) -> None: ...

class NavigateRequest(PipelineRequest):
    """Builds one navigation window."""

    trace_id: str
    timeout_ms: float | None
    request_id: str
    metadata: dict[str, Any]
    limit: int
    before: datetime.datetime | None
    exclude_inferred: bool
    context: TenantContext | None
    def __init__(self, trace_id: str = "", timeout_ms: float | None = None, request_id: str = "", metadata: dict[str, Any] = ..., limit: int = 5, before: datetime.datetime | None = None, exclude_inferred: bool = False, context: TenantContext | None = None) -> None: ...

__all__ = ["PipelineRequest", "StoreRequest", "SearchRequest", "UpdateRequest", "DeleteRequest", "ArchiveRequest", "RestoreRequest", "ConsolidateRequest", "FeedbackRequest", "NavigateRequest"]
