"""The knowledge base's exceptions: KnowledgeError and its children, all QuarloErrors."""
from typing import Any

from quarlo.errors.base import QuarloError

class KnowledgeError(QuarloError):
    """Root of the knowledge base's errors (built like QuarloError)."""
class KnowledgeRetrievalError(KnowledgeError):
    """A retrieval from the knowledge base failed."""
class KnowledgeIngestError(KnowledgeError):
    """Ingesting into the knowledge base failed."""

class KnowledgeSourceNotFoundError(KnowledgeError):
    """No knowledge source is registered under `source_id` (code KNOWLEDGE_SOURCE_NOT_FOUND)."""
    def __init__(self, source_id: str) -> None: ...

class KnowledgeStrategyNotFoundError(KnowledgeError):
    """No retrieval strategy is registered under `strategy` (code KNOWLEDGE_STRATEGY_NOT_FOUND)."""
    def __init__(self, strategy: str) -> None: ...

class KnowledgeTokenBudgetExceeded(KnowledgeError):
    """Chunks need more tokens than the budget allows (code KNOWLEDGE_TOKEN_BUDGET_EXCEEDED)."""
    def __init__(self, requested: int, budget: int) -> None: ...

__all__ = [
    "KnowledgeError",
    "KnowledgeRetrievalError",
    "KnowledgeIngestError",
    "KnowledgeSourceNotFoundError",
    "KnowledgeStrategyNotFoundError",
    "KnowledgeTokenBudgetExceeded",
]
