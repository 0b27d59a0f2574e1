import enum
from abc import ABC, abstractmethod
from datetime import datetime
from typing import Any

from quarlo.memory.contracts import MemorySearchQuery
from quarlo.memory.tenant import TenantContext

class MemoryOperation(enum.StrEnum):
    STORE = "store"
    SEARCH = "search"
    UPDATE = "update"
    DELETE = "delete"
    ARCHIVE = "archive"
    RESTORE = "restore"
    FEEDBACK = "feedback"
    CONSOLIDATE = "consolidate"
    NAVIGATE = "navigate"

class PipelineResult:
    success: bool
    data: Any
    error: str | None
    error_code: str | None
    metadata: dict[str, Any]
    trace_id: str
    def __init__(self, success: bool, data: Any = None, error: str | None = None, error_code: str | None = None,
                 metadata: dict[str, Any] = ..., trace_id: str = "") -> None: ...
    @classmethod
    def ok(cls, data: Any = None, **metadata: Any) -> PipelineResult: ...
    @classmethod
    def fail(cls, error: str, code: str = "", **metadata: Any) -> PipelineResult: ...

class MemoryPipeline(ABC):
    @property
    @abstractmethod
    def name(self) -> MemoryOperation: ...
    @abstractmethod
    async def execute(self, request: Any) -> PipelineResult: ...

class SearchRequest:
    trace_id: str
    timeout_ms: float | None
    request_id: str
    metadata: dict[str, Any]
    query: MemorySearchQuery | None
    context: TenantContext | None
    def __init__(self, trace_id: str = "", timeout_ms: float | None = None, request_id: str = "",
                 metadata: dict[str, Any] = ..., query: MemorySearchQuery | None = None,
                 context: TenantContext | None = None) -> None: ...

class NavigateRequest:
    trace_id: str
    timeout_ms: float | None
    request_id: str
    metadata: dict[str, Any]
    limit: int
    before: datetime | None
    exclude_inferred: bool
    context: TenantContext | None
    def __init__(self, trace_id: str = "", timeout_ms: float | None = None, request_id: str = "",
                 metadata: dict[str, Any] = ..., limit: int = 5, before: datetime | None = None,
                 exclude_inferred: bool = False, context: TenantContext | None = None) -> None: ...

__all__ = ("MemoryOperation", "MemoryPipeline", "PipelineResult", "SearchRequest", "NavigateRequest")
