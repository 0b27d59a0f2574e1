"""Memory search plans: strategy, query, entities, time bounds, counts and budget."""
import enum
from typing import Any, Self

from quarlo.memory.types import MemoryType as MemoryType

__all__ = ["StrategyType", "IntentType", "TemporalConstraint", "MemoryPlan"]

class StrategyType(str, enum.Enum):
    """The retrieval strategy of a plan. Members equal their value text; str() is StrategyType.NAME."""
    def __new__(cls, value: object) -> Self: ...
    KEYWORD = "keyword"
    SEMANTIC = "semantic"
    HYBRID = "hybrid"
    RECENT = "recent"
    SUMMARY = "summary"
    RRF = "rrf"

class IntentType(str, enum.Enum):
    """What a memory question asks for. Members equal their value text; str() is IntentType.NAME."""
    def __new__(cls, value: object) -> Self: ...
    SEARCH = "search"
    RETRIEVE = "retrieve"
    SUMMARIZE = "summarize"
    COMPARE = "compare"
    TRACK = "track"

class TemporalConstraint:
    """Bounds on a memory's creation time; every field optional."""
    after: str | None
    before: str | None
    within_days: int | None
    exact_date: str | None
    def __init__(
        self, after: str | None = None, before: str | None = None, within_days: int | None = None,
        exact_date: str | None = None,
    ) -> None: ...

class MemoryPlan:
    """How one memory search runs. Nothing is validated or converted at construction, but a NaN top_k or budget is refused (ValueError)."""
    strategy: StrategyType
    query: str
    entities: list[str]
    concepts: list[str]
    intent: IntentType
    temporal: TemporalConstraint
    filters: dict[str, Any]
    types: list[MemoryType]
    top_k: int | None
    rerank: bool
    budget: int
    min_score: float | None
    fetch_k: int | None
    graph_depth: int
    metadata: dict[str, Any]
    def __init__(
        self,
        strategy: StrategyType,
        query: str,
        entities: list[str] = ...,
        concepts: list[str] = ...,
        intent: IntentType = ...,
        temporal: TemporalConstraint = ...,
        filters: dict[str, Any] = ...,
        types: list[MemoryType] = ...,
        top_k: int | None = 10,
        rerank: bool = True,
        budget: int = 2000,
        min_score: float | None = None,
        fetch_k: int | None = None,
        graph_depth: int = 1,
        metadata: dict[str, Any] = ...,
    ) -> None: ...
    @property
    def effective_k(self) -> int | None:
        """The number of candidates to fetch: fetch_k when it is not None, else top_k."""
