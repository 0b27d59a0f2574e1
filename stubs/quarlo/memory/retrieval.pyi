"""Memory retrieval results: ranked hits with their score breakdown."""
from typing import Any

from quarlo.memory.plan import StrategyType
from quarlo.memory.record import MemoryRecord

__all__ = ["ScoreBreakdown", "RetrievalResult"]

class ScoreBreakdown:
    """The signals behind a hit's score; unset signals stay 0.0."""
    entity: float
    concept: float
    keyword: float
    recency: float
    embedding: float
    llm: float
    total: float
    weights: dict[str, float]
    def __init__(
        self, entity: float = 0.0, concept: float = 0.0, keyword: float = 0.0, recency: float = 0.0,
        embedding: float = 0.0, llm: float = 0.0, total: float = 0.0, weights: dict[str, float] = ...,
    ) -> None: ...

class RetrievalResult:
    """One ranked hit: the memory, its score, the strategy that found it."""
    entry: MemoryRecord | Any
    score: float
    strategy: StrategyType
    breakdown: ScoreBreakdown
    metadata: dict[str, Any]
    def __init__(
        self, entry: MemoryRecord | Any, score: float, strategy: StrategyType, breakdown: ScoreBreakdown = ...,
        metadata: dict[str, Any] = ...,
    ) -> None: ...
