"""The relevance-feedback pipeline of memory records."""
from typing import Any

from quarlo.memory.feedback import Feedback
from quarlo.memory.pipeline.registry import MemoryOperation, MemoryPipeline
from quarlo.memory.pipeline.requests import FeedbackRequest
from quarlo.memory.pipeline.results import PipelineResult
from quarlo.memory.repositories import MemoryReadRepository, MemoryWriteRepository
from quarlo.memory.tenant import MemoryAccessPolicy

_IMPORTANCE_DELTAS: dict[str, float]

class FeedbackPipeline(MemoryPipeline):
    """Records a relevance judgement (always, under the caller's own user id and tenant), then adjusts the judged record's importance when the caller may: the owner, or a holder of memory:feedback or memory:admin. Without a context the judgement is recorded under the tenant "default" and nothing is adjusted."""

    def __init__(self, feedback_store: Any = None, read_repo: MemoryReadRepository | None = None,
                 write_repo: MemoryWriteRepository | None = None,
                 access_policy: MemoryAccessPolicy | None = None) -> None: ...
    @property
    def name(self) -> MemoryOperation:
        """MemoryOperation.FEEDBACK"""
    async def execute(self, request: FeedbackRequest) -> PipelineResult[Feedback]:
        """Records the judgement of a FeedbackRequest and answers PipelineResult.ok(feedback, feedback_id=..., importance_adjusted=...), or a failed result naming the error."""

__all__ = ["FeedbackPipeline"]
