from quarlo.memory.pipeline.registry import MemoryOperation, MemoryPipeline
from quarlo.memory.pipeline.requests import ArchiveRequest
from quarlo.memory.pipeline.results import PipelineResult
from quarlo.memory.record import MemoryRecord
from quarlo.memory.repositories import MemoryReadRepository, MemoryWriteRepository
from quarlo.memory.tenant import MemoryAccessPolicy

class ArchivePipeline(MemoryPipeline):
    """Archives a live record; a deleted one is refused. Without a context a system operation."""

    def __init__(self, write_repo: MemoryWriteRepository, read_repo: MemoryReadRepository,
                 access_policy: MemoryAccessPolicy | None = None) -> None: ...
    @property
    def name(self) -> MemoryOperation: ...
    async def execute(self, request: ArchiveRequest) -> PipelineResult[MemoryRecord]: ...

__all__ = ["ArchivePipeline"]
