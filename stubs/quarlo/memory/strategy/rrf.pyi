"""The rank-fusion retrieval strategy: reciprocal rank fusion of keyword and semantic rankings."""
from typing import Any

from quarlo.memory.plan import MemoryPlan
from quarlo.memory.policy import MemoryPolicy
from quarlo.memory.retrieval import RetrievalResult
from quarlo.memory.scoring import ScoringPolicy
from quarlo.memory.strategy.base import MemoryStrategy

class RRFStrategy(MemoryStrategy):
    """Fuses a keyword ranking (candidates with entity, concept or keyword evidence, by composite score) and a semantic ranking (the store's order when it searched, else cosine in process): each candidate scores the sum of 1 / (k + rank) over the rankings that hold it. Best first, cut to the plan's effective_k. k is any number above -1 (an int by default, a real taken as given); text or a bool is refused."""
    def __init__(self, embedding_provider: Any, policy: ScoringPolicy | None = None, k: int = 60) -> None: ...
    async def retrieve(self, plan: MemoryPlan, policy: MemoryPolicy, repository: Any) -> list[RetrievalResult]:
        """The fused hits, best first, cut to plan.effective_k."""

__all__ = ["RRFStrategy"]