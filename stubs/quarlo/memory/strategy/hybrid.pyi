"""The hybrid retrieval strategy: a linear blend of keyword and semantic evidence."""
from typing import Any

from quarlo.memory.plan import MemoryPlan
from quarlo.memory.policy import MemoryPolicy
from quarlo.memory.retrieval import RetrievalResult
from quarlo.memory.scoring import ScoringPolicy
from quarlo.memory.strategy.base import MemoryStrategy

class HybridStrategy(MemoryStrategy):
    """Scores the union of find's records and the store's semantic answer by (1 - w) x composite keyword score + w x cosine similarity (w = `semantic_weight`, used unchanged and not validated), best first, cut to the plan's effective_k."""
    def __init__(self, embedding_provider: Any, policy: ScoringPolicy | None = None, semantic_weight: float = 0.5) -> None: ...
    async def retrieve(self, plan: MemoryPlan, policy: MemoryPolicy, repository: Any) -> list[RetrievalResult]:
        """The blended hits, best first, cut to plan.effective_k."""

__all__ = ["HybridStrategy"]