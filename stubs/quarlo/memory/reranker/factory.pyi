"""The reranker factory: a memory reranker for a plan's retrieval strategy."""
from quarlo.logging import Logger
from quarlo.memory.plan import MemoryPlan, StrategyType
from quarlo.memory.reranker.base import MemoryReranker

__all__ = ["RerankerFactory"]

_DEFAULT_RERANKERS: dict[StrategyType, type[MemoryReranker]]
_logger: Logger | None

class RerankerFactory:
    """Picks a memory reranker for a plan's strategy: the instance registered for it, else a new instance of the default for keyword and recent plans, else a new KeywordReranker. Registrations are process-wide."""
    _custom: dict[StrategyType, MemoryReranker]
    @classmethod
    def resolve(cls, plan: MemoryPlan, debug: bool = False) -> MemoryReranker:
        """The reranker for plan.strategy (never None). With `debug` a "reranker_factory_resolved" debug entry names the strategy, the reranker and its source."""
    @classmethod
    def register(cls, strategy: StrategyType, reranker: MemoryReranker) -> None:
        """Makes `reranker` (an instance) the answer for `strategy`, replacing an earlier one."""
    @classmethod
    def clear(cls) -> None:
        """Removes every registration."""
