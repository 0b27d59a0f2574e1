from quarlo.memory.pipeline.registry import MemoryOperation, MemoryPipeline
from quarlo.memory.pipeline.requests import RestoreRequest
from quarlo.memory.pipeline.results import PipelineResult
from quarlo.memory.record import MemoryRecord
from quarlo.memory.repositories import MemoryReadRepository, MemoryWriteRepository
from quarlo.memory.tenant import MemoryAccessPolicy

class RestorePipeline(MemoryPipeline):
    """Restores an archived record and applies the trust gate again. Without a context a system operation."""

    def __init__(self, write_repo: MemoryWriteRepository, read_repo: MemoryReadRepository,
                 access_policy: MemoryAccessPolicy | None = None,
                 trust_thresholds: dict[str, float] | None = None) -> None: ...
    @property
    def name(self) -> MemoryOperation: ...
    async def execute(self, request: RestoreRequest) -> PipelineResult[MemoryRecord]: ...

__all__ = ["RestorePipeline"]
