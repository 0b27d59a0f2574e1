"""The soft-delete pipeline of memory records."""
from typing import Any

from quarlo.memory.pipeline.registry import MemoryOperation, MemoryPipeline
from quarlo.memory.pipeline.requests import DeleteRequest
from quarlo.memory.pipeline.results import PipelineResult
from quarlo.memory.repositories import MemoryReadRepository, MemoryWriteRepository
from quarlo.memory.tenant import MemoryAccessPolicy

class DeletePipeline(MemoryPipeline):
    """Deletes softly: marks the record deleted (lifecycle "deleted", is_deleted, deleted_at and updated_at in UTC), writes it back and prunes its memory-graph edges. Failures come back as failed results. Without a context in the request it runs as a system operation (no tenant restriction, no access check)."""

    def __init__(self, write_repo: MemoryWriteRepository, read_repo: MemoryReadRepository,
                 access_policy: MemoryAccessPolicy | None = None, graph: Any = None) -> None: ...
    @property
    def name(self) -> MemoryOperation:
        """MemoryOperation.DELETE"""
    async def execute(self, request: DeleteRequest) -> PipelineResult[None]:
        """Deletes the record of a DeleteRequest softly and answers PipelineResult.ok(None), or a failed result naming the error."""
    async def _prune_graph_edges(self, memory_id: str, tenant: str | None) -> None: ...

__all__ = ["DeletePipeline"]
