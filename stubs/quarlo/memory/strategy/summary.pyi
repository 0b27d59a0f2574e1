"""The summary retrieval strategy: summaries first, keyword ranking when there is none."""
from typing import Any

from quarlo.memory.plan import MemoryPlan
from quarlo.memory.policy import MemoryPolicy
from quarlo.memory.retrieval import RetrievalResult
from quarlo.memory.scoring import ScoringPolicy
from quarlo.memory.strategy.base import MemoryStrategy

class SummaryStrategy(MemoryStrategy):
    """Asks find for summary records only (the caller's tenant, user, max_age and top_k kept) and returns them newest first, each scored 1.0, cut to the plan's top_k. When there is none, returns what its own KeywordStrategy gives for the caller's policy, unchanged."""
    def __init__(self) -> None: ...
    async def retrieve(self, plan: MemoryPlan, policy: MemoryPolicy, repository: Any) -> list[RetrievalResult]:
        """The plan's summaries newest first, or the keyword strategy's answer when there is none."""

__all__ = ["SummaryStrategy"]