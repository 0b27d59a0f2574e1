"""Knowledge query planning: QueryIntent, KnowledgePlan, QueryPlanner and RuleKnowledgePlanner."""
import abc
from typing import Any, ClassVar

class QueryIntent:
    """The intent values of a knowledge plan (plain text constants)."""
    SEARCH: ClassVar[str]
    RETRIEVE: ClassVar[str]
    SUMMARIZE: ClassVar[str]
    COMPARE: ClassVar[str]
    VERIFY: ClassVar[str]

class KnowledgePlan:
    """The plan of one knowledge search: the query as given and rewritten, its intent,
    entities and concepts, and the retrieval hints."""
    original_query: str
    rewritten_query: str
    intent: str
    entities: list[str]
    concepts: list[str]
    strategy: str
    sources: list[str] | None
    filters: dict[str, Any]
    top_k: int
    needs_reranking: bool
    confidence: float
    def __init__(
        self,
        original_query: str,
        rewritten_query: str,
        intent: str,
        entities: list[str] = ...,
        concepts: list[str] = ...,
        strategy: str = "hybrid",
        sources: list[str] | None = None,
        filters: dict[str, Any] = ...,
        top_k: int = 10,
        needs_reranking: bool = True,
        confidence: float = 1.0,
    ) -> None: ...

class QueryPlanner(abc.ABC):
    """Turns a query and a context into a KnowledgePlan."""
    @abc.abstractmethod
    async def plan(self, query: str, context: dict[str, Any] | None = None) -> KnowledgePlan:
        """The KnowledgePlan of `query`."""

class RuleKnowledgePlanner(QueryPlanner):
    """A deterministic, rule-based QueryPlanner: entities from three patterns, concepts from the
    lower-cased words, acronyms expanded from the context's "acronym_map", the intent and
    retrieval hints from the context."""
    _ENTITY_PATTERNS: ClassVar[list[str]]
    def __init__(self) -> None: ...
    async def plan(self, query: str, context: dict[str, Any] | None = None) -> KnowledgePlan:
        """The KnowledgePlan of `query`; the caller's context is never modified."""
    def _extract_entities(self, query: str) -> list[str]: ...
    def _extract_concepts(self, query: str) -> list[str]: ...
    def _rewrite_query(self, query: str, entities: list[str], context: dict[str, Any]) -> str: ...

__all__ = ["KnowledgePlan", "QueryIntent", "QueryPlanner", "RuleKnowledgePlanner"]
