from typing import Any

from quarlo.memory.pipeline import MemoryOperation, MemoryPipeline, PipelineResult
from quarlo.memory.pipeline.requests import NavigateRequest
from quarlo.memory.repositories import MemoryReadRepository

class NavigatePipeline(MemoryPipeline):
    """The memory navigate pipeline."""
    def __init__(self, read_repo: MemoryReadRepository) -> None: ...
    @property
    def name(self) -> MemoryOperation: ...
    async def execute(self, request: NavigateRequest) -> PipelineResult[Any]: ...

__all__ = ["NavigatePipeline"]
