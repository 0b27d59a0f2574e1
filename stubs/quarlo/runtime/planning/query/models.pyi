from typing import Any, Final

class IntentType:
    SEARCH: Final[str]
    SUMMARIZE: Final[str]
    COMPARE: Final[str]
    VERIFY: Final[str]
    RETRIEVE: Final[str]

class QueryPlan:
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
