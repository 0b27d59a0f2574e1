"""The memory retriever: dispatch of a plan to the strategy of its strategy type, with events."""
from typing import Any

from quarlo.memory.plan import MemoryPlan, StrategyType
from quarlo.memory.policy import MemoryPolicy
from quarlo.memory.retrieval import RetrievalResult
from quarlo.memory.strategy.base import MemoryStrategy

class MemoryRetriever:
    """Runs the strategy registered for a plan's strategy type over a caller's repository and returns its hits unchanged. Holds the keyword, recent and summary strategies unless given others; emits 'memory_retrieve_started', 'memory_retrieve_completed' and 'memory_retrieve_failed' on this module's _emitter, and writes debug lines when built with debug=True."""
    def __init__(self, strategies: dict[StrategyType, MemoryStrategy] | None = None, debug: bool = False) -> None: ...
    def register_strategy(self, strategy_type: StrategyType, strategy: MemoryStrategy) -> None:
        """Registers `strategy` for `strategy_type`, replacing any earlier one."""
    def get_strategy(self, strategy_type: StrategyType) -> MemoryStrategy | None:
        """The strategy registered for `strategy_type`, or None."""
    async def retrieve(self, plan: MemoryPlan, policy: MemoryPolicy, repository: Any) -> list[RetrievalResult]:
        """The registered strategy's hits for the plan (ValueError when its type has none)."""

__all__ = ["MemoryRetriever"]