"""The restore pipeline of archived memory records."""
from quarlo.memory.pipeline.registry import MemoryOperation, MemoryPipeline
from quarlo.memory.pipeline.requests import RestoreRequest
from quarlo.memory.pipeline.results import PipelineResult
from quarlo.memory.record import MemoryRecord
from quarlo.memory.repositories import MemoryReadRepository, MemoryWriteRepository
from quarlo.memory.tenant import MemoryAccessPolicy

class RestorePipeline(MemoryPipeline):
    """Restores an archived record (lifecycle "updated", is_archived false, archived_at None), applies the trust gate again with `trust_thresholds` and writes it back; deleted and non-archived records are refused. Without a context in the request it runs as a system operation."""

    def __init__(self, write_repo: MemoryWriteRepository, read_repo: MemoryReadRepository,
                 access_policy: MemoryAccessPolicy | None = None,
                 trust_thresholds: dict[str, float] | None = None) -> None: ...
    @property
    def name(self) -> MemoryOperation:
        """MemoryOperation.RESTORE"""
    async def execute(self, request: RestoreRequest) -> PipelineResult[MemoryRecord]:
        """Restores the record of a RestoreRequest; answers PipelineResult.ok(record, version=...) or a failed result naming the error."""

__all__ = ["RestorePipeline"]
