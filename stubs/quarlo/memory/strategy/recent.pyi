"""The recent retrieval strategy: newest records first, scored by rank."""
from typing import Any

from quarlo.memory.plan import MemoryPlan
from quarlo.memory.policy import MemoryPolicy
from quarlo.memory.retrieval import RetrievalResult
from quarlo.memory.scoring import ScoringPolicy
from quarlo.memory.strategy.base import MemoryStrategy

class RecentStrategy(MemoryStrategy):
    """Every record find selects, newest first (stable among equal times); the i-th of n scores 1 - i/n. Cut to the plan's top_k."""
    async def retrieve(self, plan: MemoryPlan, policy: MemoryPolicy, repository: Any) -> list[RetrievalResult]:
        """The plan's records newest first, cut to plan.top_k."""

__all__ = ["RecentStrategy"]