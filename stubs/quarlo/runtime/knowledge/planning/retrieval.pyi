"""Retrieval execution planning: StrategyStep, FusionStep, RetrievalExecutionPlan, RetrievalPlanner and
RuleBasedRetrievalPlanner."""
import abc
from typing import Any, ClassVar

from quarlo.runtime.knowledge.planning.planning import KnowledgePlan

class StrategyStep:
    """One retrieval strategy to run, with its priority and time-out (milliseconds; NaN is refused with ValueError)."""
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
    """How the steps' result lists are merged."""
    strategy: str
    weights: dict[str, float]
    normalize_scores: bool
    def __init__(self, strategy: str = "rrf", weights: dict[str, float] = ..., normalize_scores: bool = True) -> None: ...

class RetrievalExecutionPlan:
    """The strategies to run, their fusion, the total time-out (milliseconds; NaN is refused with ValueError) and the result limits."""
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
    """Turns a KnowledgePlan into a RetrievalExecutionPlan."""
    @abc.abstractmethod
    async def plan(
        self, knowledge_plan: KnowledgePlan, available_strategies: list[str], policy: dict[str, Any] | None = None
    ) -> RetrievalExecutionPlan:
        """The execution plan."""

class RuleBasedRetrievalPlanner(RetrievalPlanner):
    """Chooses strategies by the plan's intent (or the policy's "strategies"), with per-strategy
    time-outs, and the fusion step from the policy or the number of steps."""
    _INTENT_STRATEGY_MAP: ClassVar[dict[str, list[str]]]
    _STRATEGY_TIMEOUT_MS: ClassVar[dict[str, float]]
    def __init__(self) -> None: ...
    async def plan(
        self, knowledge_plan: KnowledgePlan, available_strategies: list[str], policy: dict[str, Any] | None = None
    ) -> RetrievalExecutionPlan:
        """The execution plan of `knowledge_plan` over the available strategies."""
    def _select_strategies(
        self, knowledge_plan: KnowledgePlan, available: list[str], policy: dict[str, Any]
    ) -> list[StrategyStep]: ...
    def _select_fusion(self, strategies: list[StrategyStep], policy: dict[str, Any]) -> FusionStep: ...

__all__ = ["FusionStep", "RetrievalExecutionPlan", "RetrievalPlanner", "RuleBasedRetrievalPlanner", "StrategyStep"]
