"""The memory navigate pipeline: newest-first windows of a tenant's live memories."""
from typing import Any

from quarlo.memory.pipeline import MemoryOperation, MemoryPipeline, PipelineResult
from quarlo.memory.pipeline.requests import NavigateRequest
from quarlo.memory.repositories import MemoryReadRepository

class NavigatePipeline(MemoryPipeline):
    """Answers a NavigateRequest with a NavigationWindow: the `limit` newest live records created before `before` as numbered facts (1 = newest) and whether older live records exist. Deleted, archived, quarantined and (on request) inferred records are skipped, as are records of other users. limit < 1 fails with INVALID_LIMIT; other failures come back as PipelineResult.fail with the error's type name."""
    def __init__(self, read_repo: MemoryReadRepository) -> None: ...
    @property
    def name(self) -> MemoryOperation:
        """MemoryOperation.NAVIGATE."""
    async def execute(self, request: NavigateRequest) -> PipelineResult[Any]:
        """The navigation's PipelineResult."""

__all__ = ["NavigatePipeline"]
