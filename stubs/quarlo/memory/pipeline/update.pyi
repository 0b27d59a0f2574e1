from typing import Any

from quarlo.memory.pipeline.registry import MemoryOperation, MemoryPipeline
from quarlo.memory.pipeline.requests import UpdateRequest
from quarlo.memory.pipeline.results import PipelineResult
from quarlo.memory.record import MemoryRecord
from quarlo.memory.repositories import MemoryReadRepository, MemoryWriteRepository
from quarlo.memory.tenant import MemoryAccessPolicy

class UpdatePipeline(MemoryPipeline):
    """Replaces a stored record under a version check, keeping the superseded version as a snapshot."""

    def __init__(self, write_repo: MemoryWriteRepository, read_repo: MemoryReadRepository, intelligence: Any,
                 pii: Any = None, access_policy: MemoryAccessPolicy | None = None,
                 trust_thresholds: dict[str, float] | None = None, embedder: Any = None) -> None: ...
    @property
    def name(self) -> MemoryOperation: ...
    async def execute(self, request: UpdateRequest) -> PipelineResult[MemoryRecord]: ...

__all__ = ["UpdatePipeline"]
