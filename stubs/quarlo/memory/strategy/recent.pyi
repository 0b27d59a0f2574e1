from typing import Any

from quarlo.memory.plan import MemoryPlan
from quarlo.memory.policy import MemoryPolicy
from quarlo.memory.retrieval import RetrievalResult
from quarlo.memory.scoring import ScoringPolicy
from quarlo.memory.strategy.base import MemoryStrategy

class RecentStrategy(MemoryStrategy):
    async def retrieve(self, plan: MemoryPlan, policy: MemoryPolicy, repository: Any) -> list[RetrievalResult]: ...

__all__ = ["RecentStrategy"]