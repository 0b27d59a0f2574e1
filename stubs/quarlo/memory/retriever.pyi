from typing import Any

from quarlo.memory.plan import MemoryPlan, StrategyType
from quarlo.memory.policy import MemoryPolicy
from quarlo.memory.retrieval import RetrievalResult
from quarlo.memory.strategy.base import MemoryStrategy

class MemoryRetriever:
    """Dispatches a plan to the strategy registered for its strategy type, with events."""
    def __init__(self, strategies: dict[StrategyType, MemoryStrategy] | None = None, debug: bool = False) -> None: ...
    def register_strategy(self, strategy_type: StrategyType, strategy: MemoryStrategy) -> None: ...
    def get_strategy(self, strategy_type: StrategyType) -> MemoryStrategy | None: ...
    async def retrieve(self, plan: MemoryPlan, policy: MemoryPolicy, repository: Any) -> list[RetrievalResult]: ...

__all__ = ["MemoryRetriever"]