import abc
from typing import Any, ClassVar

from quarlo.runtime.knowledge.planning.planning import KnowledgePlan

class StrategyStep:
    strategy: str
    priority: int
    timeout_ms: float
    fallback: bool
    config: dict[str, Any]
    def __init__(
        self, strategy: str, priority: int = 0, timeout_ms: float = 10000.0, fallback: bool = True,
        config: dict[str, Any] = ...
    ) -> None: ...

class FusionStep:
    strategy: str
    weights: dict[str, float]
    normalize_scores: bool
    def __init__(self, strategy: str = "rrf", weights: dict[str, float] = ..., normalize_scores: bool = True) -> None: ...

class RetrievalExecutionPlan:
    strategies: list[StrategyStep]
    fusion: FusionStep
    total_timeout_ms: float
    enable_reranking: bool
    max_chunks: int
    budget: int
    metadata: dict[str, Any]
    def __init__(
        self,
        strategies: list[StrategyStep],
        fusion: FusionStep,
        total_timeout_ms: float = 30000.0,
        enable_reranking: bool = True,
        max_chunks: int = 10,
        budget: int = 4000,
        metadata: dict[str, Any] = ...,
    ) -> None: ...

class RetrievalPlanner(abc.ABC):
    @abc.abstractmethod
    async def plan(
        self, knowledge_plan: KnowledgePlan, available_strategies: list[str], policy: dict[str, Any] | None = None
    ) -> RetrievalExecutionPlan: ...

class RuleBasedRetrievalPlanner(RetrievalPlanner):
    _INTENT_STRATEGY_MAP: ClassVar[dict[str, list[str]]]
    _STRATEGY_TIMEOUT_MS: ClassVar[dict[str, float]]
    def __init__(self) -> None: ...
    async def plan(
        self, knowledge_plan: KnowledgePlan, available_strategies: list[str], policy: dict[str, Any] | None = None
    ) -> RetrievalExecutionPlan: ...
    def _select_strategies(
        self, knowledge_plan: KnowledgePlan, available: list[str], policy: dict[str, Any]
    ) -> list[StrategyStep]: ...
    def _select_fusion(self, strategies: list[StrategyStep], policy: dict[str, Any]) -> FusionStep: ...

__all__ = ["FusionStep", "RetrievalExecutionPlan", "RetrievalPlanner", "RuleBasedRetrievalPlanner", "StrategyStep"]
