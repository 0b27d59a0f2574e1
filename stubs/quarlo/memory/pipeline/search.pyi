import logging
from typing import Any

from quarlo.memory.pipeline import MemoryOperation, MemoryPipeline, PipelineResult, SearchRequest
from quarlo.memory.repositories import MemoryReadRepository

logger: logging.Logger

class SearchPipeline(MemoryPipeline):
    """The memory search pipeline."""
    def __init__(self, read_repo: MemoryReadRepository, planner: Any = None, strategy: Any = None, reranker: Any = None,
                 compressor: Any = None, graph: Any = None, policy_store: Any = None, selector: Any = None) -> None: ...
    @property
    def name(self) -> MemoryOperation: ...
    async def execute(self, request: SearchRequest) -> PipelineResult[Any]: ...

__all__ = ["SearchPipeline"]
