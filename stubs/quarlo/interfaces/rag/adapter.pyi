"""The RAG retrieval contracts: RetrievalCandidate and RetrievalProvider."""
import abc
from typing import Any

class RetrievalCandidate:
    """One retrieved passage with its relevance score (higher is more relevant)."""
    content: str
    score: float
    source_id: str
    document_id: str | None
    metadata: dict[str, Any]
    def __init__(self, content: str, score: float, source_id: str, document_id: str | None = None,
                 metadata: dict[str, Any] = ...) -> None: ...

class RetrievalProvider(abc.ABC):
    """A source of RAG retrieval: one provider's part of a plan to a list of candidates."""
    @property
    @abc.abstractmethod
    def provider_id(self) -> str:
        """The id under which the registry and the plans name the provider."""
    @abc.abstractmethod
    async def retrieve(self, plan: Any) -> list[RetrievalCandidate]:
        """The candidates for the provider's part of a retrieval plan, best first."""
