"""The memory search pipeline with its read-repository adapter, result gates and associative expansion."""
import logging
from typing import Any

from quarlo.memory.pipeline import MemoryOperation, MemoryPipeline, PipelineResult, SearchRequest
from quarlo.memory.repositories import MemoryReadRepository

logger: logging.Logger

class SearchPipeline(MemoryPipeline):
    """Answers a SearchRequest with a page of memory records and a per-hit score report: plans the search, loads the tenant's learned weights, retrieves through the strategy, widens along the memory graph, drops other users' records, reranks, applies the result gates, keeps top_k (or what the selection gate accepts) and fits the token budget. Failures come back as PipelineResult.fail with the error's type name as the code."""
    def __init__(self, read_repo: MemoryReadRepository, planner: Any = None, strategy: Any = None, reranker: Any = None,
                 compressor: Any = None, graph: Any = None, policy_store: Any = None, selector: Any = None) -> None: ...
    @property
    def name(self) -> MemoryOperation:
        """MemoryOperation.SEARCH."""
    async def execute(self, request: SearchRequest) -> PipelineResult[Any]:
        """The search's PipelineResult."""

__all__ = ["SearchPipeline"]
