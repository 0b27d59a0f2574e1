from typing import Any

from quarlo.errors.base import QuarloError

class KnowledgeError(QuarloError): ...
class KnowledgeRetrievalError(KnowledgeError): ...
class KnowledgeIngestError(KnowledgeError): ...

class KnowledgeSourceNotFoundError(KnowledgeError):
    def __init__(self, source_id: str) -> None: ...

class KnowledgeStrategyNotFoundError(KnowledgeError):
    def __init__(self, strategy: str) -> None: ...

class KnowledgeTokenBudgetExceeded(KnowledgeError):
    def __init__(self, requested: int, budget: int) -> None: ...

__all__ = [
    "KnowledgeError",
    "KnowledgeRetrievalError",
    "KnowledgeIngestError",
    "KnowledgeSourceNotFoundError",
    "KnowledgeStrategyNotFoundError",
    "KnowledgeTokenBudgetExceeded",
]
