"""MemoryRuntime, the memory facade, and MemoryOperationResult."""
import datetime
from typing import Any

from quarlo.events.emitter import EventEmitter
from quarlo.memory.contracts import MemorySearchQuery
from quarlo.memory.pipeline.registry import PipelineRegistry
from quarlo.memory.pipeline.results import PipelineResult
from quarlo.memory.record import MemoryRecord
from quarlo.memory.repositories import MemoryReadRepository
from quarlo.memory.tenant import TenantContext

_MEMORY_DURATION_METRIC: str
_events: EventEmitter | None

class MemoryOperationResult:
    """The outcome of one memory operation for an application's operation log: success, memory_id, error and metadata (not part of the text form)."""

    success: bool
    memory_id: str | None
    error: str | None
    metadata: dict[str, Any] | None
    def __init__(self, success: bool, memory_id: str | None = None, error: str | None = None,
                 metadata: dict[str, Any] | None = None) -> None: ...

class MemoryRuntime:
    """The memory facade. Pipeline operations (store, search, feedback, update, delete, archive, restore, consolidate, navigate) require the caller's TenantContext, run the registered pipeline between events on the process-wide emitter `quarlo.memory.runtime._events` and answer a PipelineResult. Direct reads (get, get_batch, all) go to the read repository and are timed."""

    def __init__(self, registry: PipelineRegistry, read_repo: MemoryReadRepository, *, metrics: Any = None,
                 collector: Any = None) -> None: ...
    @property
    def metrics(self) -> Any:
        """The metrics given at construction, or None."""
    async def store(self, record: MemoryRecord, context: TenantContext) -> PipelineResult[Any]:
        """Stores `record` (a MemoryRecord) through the store pipeline. `context` is the caller's TenantContext, naming a non-empty tenant. A refusal is answered, not raised: a record of another tenant, a full quota, a record another user owns or any other failure of the pipeline comes back as a PipelineResult with success False, the message as error and the error's class name as error_code ("ValueError", "MemoryQuotaError", "MemoryPermissionError"). Only a missing or malformed context (ValueError, TypeError) or a record that is no MemoryRecord (TypeError) raises."""
    async def search(self, query: MemorySearchQuery, context: TenantContext) -> PipelineResult[Any]:
        """Runs `query` (a MemorySearchQuery) through the search pipeline for the context's tenant."""
    async def feedback(self, result_id: str, feedback_type: str, context: TenantContext, comment: str = "",
                       metadata: dict[str, Any] | None = None) -> PipelineResult[Any]:
        """Records a relevance judgement on `result_id` through the feedback pipeline; the request gets a copy of `metadata`."""
    async def update(self, record: MemoryRecord, context: TenantContext, expected_version: int) -> PipelineResult[Any]:
        """Replaces the stored record under a version check through the update pipeline. The update never raises `version`: set the new record's version yourself (usually expected_version + 1); a stored version other than `expected_version` fails with MemoryConflictError."""
    async def delete(self, memory_id: str, context: TenantContext) -> PipelineResult[Any]:
        """Soft-deletes a record."""
    async def archive(self, memory_id: str, context: TenantContext) -> PipelineResult[Any]:
        """Archives a record."""
    async def restore(self, memory_id: str, context: TenantContext) -> PipelineResult[Any]:
        """Restores an archived record."""
    async def consolidate(self, tenant: str, context: TenantContext) -> PipelineResult[Any]:
        """Consolidates the memories of `tenant`, which must be the context's own tenant (ValueError otherwise). The context needs 'memory:admin' or 'memory:consolidate' (a failed result with the code MemoryPermissionError otherwise)."""
    async def navigate(self, limit: int = 5, *, before: datetime.datetime | None = None, exclude_inferred: bool = False,
                       context: TenantContext) -> PipelineResult[Any]:
        """Builds a navigation window of at most `limit` facts."""
    async def get(self, id: str, tenant: str | None = None) -> MemoryRecord | None:
        """The record `id` of `tenant` (every tenant when None). A system read: no context, no access check, across tenants when `tenant` is None."""
    async def get_batch(self, ids: list[str], tenant: str | None = None) -> list[MemoryRecord]:
        """The records found for `ids`. A system read: no context, no access check, across tenants when `tenant` is None."""
    async def all(self, tenant: str | None = None) -> list[MemoryRecord]:
        """Every record of `tenant` (every tenant when None). A system read: no context, no access check, across tenants when `tenant` is None."""

__all__ = ["MemoryOperationResult", "MemoryRuntime"]
