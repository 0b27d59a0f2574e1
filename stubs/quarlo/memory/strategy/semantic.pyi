"""The semantic retrieval strategy: cosine similarity of query and record vectors."""
from typing import Any

from quarlo.memory.plan import MemoryPlan
from quarlo.memory.policy import MemoryPolicy
from quarlo.memory.retrieval import RetrievalResult
from quarlo.memory.scoring import ScoringPolicy
from quarlo.memory.strategy.base import MemoryStrategy

class SemanticStrategy(MemoryStrategy):
    """Ranks records by the cosine similarity of the query's vector (from `embedding_provider`) and each record's stored vector. Asks the repository's search_semantic first and tops a short answer up from find; records without a vector follow every scored one with score 0.0. Cut to the plan's effective_k."""
    def __init__(self, embedding_provider: Any) -> None: ...
    async def retrieve(self, plan: MemoryPlan, policy: MemoryPolicy, repository: Any) -> list[RetrievalResult]:
        """The plan's records ranked by similarity to the query, cut to plan.effective_k."""

__all__ = ["SemanticStrategy"]