"""The keyword retrieval strategy: composite keyword scoring over the plan's candidates."""
from typing import Any

from quarlo.memory.plan import MemoryPlan
from quarlo.memory.policy import MemoryPolicy
from quarlo.memory.retrieval import RetrievalResult
from quarlo.memory.scoring import ScoringPolicy
from quarlo.memory.strategy.base import MemoryStrategy

class KeywordStrategy(MemoryStrategy):
    """Ranks every candidate of the plan and policy by the composite memory score (entity, concept, keyword and recency signals with importance), best first with the older record first among equal scores, and keeps the plan's effective_k. Learned weights in plan.metadata['scoring_policy'] replace `policy` for that call. Uses the repository's find_candidates when its class gives it at least as deep as find (else find: a repository without it, or a subclass that overrides find alone) and hydrates only the kept hits."""
    def __init__(self, policy: ScoringPolicy | None = None) -> None: ...
    async def retrieve(self, plan: MemoryPlan, policy: MemoryPolicy, repository: Any) -> list[RetrievalResult]:
        """The plan's candidates scored, sorted and cut to plan.effective_k."""

__all__ = ["KeywordStrategy"]