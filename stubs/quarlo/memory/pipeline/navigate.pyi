from quarlo.memory.pipeline import MemoryOperation, MemoryPipeline, NavigateRequest, PipelineResult
from quarlo.memory.repositories import MemoryReadRepository

class NavigatePipeline(MemoryPipeline):
    """The memory navigate pipeline."""
    def __init__(self, read_repo: MemoryReadRepository) -> None: ...
    @property
    def name(self) -> MemoryOperation: ...
    async def execute(self, request: NavigateRequest) -> PipelineResult: ...

__all__ = ("NavigatePipeline",)
