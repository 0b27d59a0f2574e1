from typing import Any

from quarlo.memory.feedback import Feedback
from quarlo.memory.pipeline.registry import MemoryOperation, MemoryPipeline
from quarlo.memory.pipeline.requests import FeedbackRequest
from quarlo.memory.pipeline.results import PipelineResult
from quarlo.memory.repositories import MemoryReadRepository, MemoryWriteRepository
from quarlo.memory.tenant import MemoryAccessPolicy

_IMPORTANCE_DELTAS: dict[str, float]

class FeedbackPipeline(MemoryPipeline):
    """Records a judgement, then adjusts the judged record's importance when the caller may."""

    def __init__(self, feedback_store: Any = None, read_repo: MemoryReadRepository | None = None,
                 write_repo: MemoryWriteRepository | None = None,
                 access_policy: MemoryAccessPolicy | None = None) -> None: ...
    @property
    def name(self) -> MemoryOperation: ...
    async def execute(self, request: FeedbackRequest) -> PipelineResult[Feedback]: ...

__all__ = ["FeedbackPipeline"]
