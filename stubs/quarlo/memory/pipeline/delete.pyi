from typing import Any

from quarlo.memory.pipeline.registry import MemoryOperation, MemoryPipeline
from quarlo.memory.pipeline.requests import DeleteRequest
from quarlo.memory.pipeline.results import PipelineResult
from quarlo.memory.repositories import MemoryReadRepository, MemoryWriteRepository
from quarlo.memory.tenant import MemoryAccessPolicy

class DeletePipeline(MemoryPipeline):
    """Soft delete with the access check and graph pruning; without a context a system operation."""

    def __init__(self, write_repo: MemoryWriteRepository, read_repo: MemoryReadRepository,
                 access_policy: MemoryAccessPolicy | None = None, graph: Any = None) -> None: ...
    @property
    def name(self) -> MemoryOperation: ...
    async def execute(self, request: DeleteRequest) -> PipelineResult[None]: ...
    async def _prune_graph_edges(self, memory_id: str, tenant: str | None) -> None: ...

__all__ = ["DeletePipeline"]
