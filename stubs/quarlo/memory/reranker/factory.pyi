from quarlo.logging import Logger
from quarlo.memory.plan import MemoryPlan, StrategyType
from quarlo.memory.reranker.base import MemoryReranker

__all__ = ["RerankerFactory"]

_DEFAULT_RERANKERS: dict[StrategyType, type[MemoryReranker]]
_logger: Logger | None

class RerankerFactory:
    _custom: dict[StrategyType, MemoryReranker]
    @classmethod
    def resolve(cls, plan: MemoryPlan, debug: bool = False) -> MemoryReranker: ...
    @classmethod
    def register(cls, strategy: StrategyType, reranker: MemoryReranker) -> None: ...
    @classmethod
    def clear(cls) -> None: ...
