"""The retriever contract: RetrievalRequest, RetrievalResponse, RetrieverContract, RetrieverRegistry."""
import abc
from typing import Any

from quarlo.runtime.knowledge.contracts.models import RetrievalCandidate

class RetrievalRequest:
    """One retrieval asked of a pluggable retriever."""
    query: str
    query_embedding: list[float] | None
    sources: list[str] | None
    top_k: int
    filters: dict[str, Any]
    metadata: dict[str, Any]
    def __init__(self, query: str, query_embedding: list[float] | None = None, sources: list[str] | None = None,
                 top_k: int = 10, filters: dict[str, Any] = ..., metadata: dict[str, Any] = ...) -> None: ...

class RetrievalResponse:
    """The candidates a retriever produced."""
    candidates: list[RetrievalCandidate]
    strategy_used: str
    latency_ms: float
    metadata: dict[str, Any]
    def __init__(self, candidates: list[RetrievalCandidate], strategy_used: str, latency_ms: float = 0.0,
                 metadata: dict[str, Any] = ...) -> None: ...

class RetrieverContract(abc.ABC):
    """A pluggable knowledge retriever: an abstract `name` and `retrieve`."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The retriever's name; the registry files it under this name."""
    @abc.abstractmethod
    async def retrieve(self, request: RetrievalRequest) -> RetrievalResponse:
        """The RetrievalResponse for `request`."""
    @property
    def supports_embedding(self) -> bool:
        """Whether the retriever uses the request's query embedding; False unless overridden."""

class RetrieverRegistry:
    """Retrievers by name, in first-registration order."""
    def __init__(self) -> None: ...
    def register(self, retriever: RetrieverContract) -> None:
        """Files `retriever` under its `name` (read now), replacing one of the same name in place."""
    def get(self, name: str) -> RetrieverContract:
        """The retriever filed under `name`; KeyError when there is none."""
    def all(self) -> dict[str, RetrieverContract]:
        """A new dict of name to retriever, in registration order."""
    def has(self, name: str) -> bool:
        """True when a retriever is filed under `name`."""
    @property
    def _retrievers(self) -> dict[str, RetrieverContract]: ...

__all__ = ["RetrievalRequest", "RetrievalResponse", "RetrieverContract", "RetrieverRegistry"]
