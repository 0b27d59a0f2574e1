"""The archive pipeline of memory records."""
from quarlo.memory.pipeline.registry import MemoryOperation, MemoryPipeline
from quarlo.memory.pipeline.requests import ArchiveRequest
from quarlo.memory.pipeline.results import PipelineResult
from quarlo.memory.record import MemoryRecord
from quarlo.memory.repositories import MemoryReadRepository, MemoryWriteRepository
from quarlo.memory.tenant import MemoryAccessPolicy

class ArchivePipeline(MemoryPipeline):
    """Archives a live record (lifecycle "archived", is_archived, archived_at and updated_at in local wall-clock time) and answers it with its version; a deleted record is refused. Without a context in the request it runs as a system operation (no tenant restriction, no access check)."""

    def __init__(self, write_repo: MemoryWriteRepository, read_repo: MemoryReadRepository,
                 access_policy: MemoryAccessPolicy | None = None) -> None: ...
    @property
    def name(self) -> MemoryOperation:
        """MemoryOperation.ARCHIVE"""
    async def execute(self, request: ArchiveRequest) -> PipelineResult[MemoryRecord]:
        """Archives the record of an ArchiveRequest; answers PipelineResult.ok(record, version=...) or a failed result naming the error."""

__all__ = ["ArchivePipeline"]
