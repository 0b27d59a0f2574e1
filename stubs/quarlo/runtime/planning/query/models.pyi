"""The query plan record (QueryPlan) and the intent texts (IntentType)."""
from typing import Any, Final

class IntentType:
    """The five intent texts of a query plan; plain str constants, not an enumeration."""
    SEARCH: Final[str]
    SUMMARIZE: Final[str]
    COMPARE: Final[str]
    VERIFY: Final[str]
    RETRIEVE: Final[str]

class QueryPlan:
    """One question on its way through retrieval planning: the question, the form to retrieve with, its intent, entities, concepts, sub-queries, a confidence and metadata."""
    original: str
    rewritten: str
    intent: str
    entities: list[str]
    concepts: list[str]
    sub_queries: list[str]
    confidence: float
    metadata: dict[str, Any]
    def __init__(self, original: str, rewritten: str, intent: str, entities: list[str] = ...,
                 concepts: list[str] = ..., sub_queries: list[str] = ..., confidence: float = 1.0,
                 metadata: dict[str, Any] = ...) -> None: ...
