import abc
from typing import Any

from quarlo.runtime.knowledge.contracts.models import RetrievalCandidate

class RetrievalRequest:
    query: str
    query_embedding: list[float] | None
    sources: list[str] | None
    top_k: int
    filters: dict[str, Any]
    metadata: dict[str, Any]
    def __init__(self, query: str, query_embedding: list[float] | None = None, sources: list[str] | None = None,
                 top_k: int = 10, filters: dict[str, Any] = ..., metadata: dict[str, Any] = ...) -> None: ...

class RetrievalResponse:
    candidates: list[RetrievalCandidate]
    strategy_used: str
    latency_ms: float
    metadata: dict[str, Any]
    def __init__(self, candidates: list[RetrievalCandidate], strategy_used: str, latency_ms: float = 0.0,
                 metadata: dict[str, Any] = ...) -> None: ...

class RetrieverContract(abc.ABC):
    @property
    @abc.abstractmethod
    def name(self) -> str: ...
    @abc.abstractmethod
    async def retrieve(self, request: RetrievalRequest) -> RetrievalResponse: ...
    @property
    def supports_embedding(self) -> bool: ...

class RetrieverRegistry:
    def __init__(self) -> None: ...
    def register(self, retriever: RetrieverContract) -> None: ...
    def get(self, name: str) -> RetrieverContract: ...
    def all(self) -> dict[str, RetrieverContract]: ...
    def has(self, name: str) -> bool: ...
    @property
    def _retrievers(self) -> dict[str, RetrieverContract]: ...

__all__ = ["RetrievalRequest", "RetrievalResponse", "RetrieverContract", "RetrieverRegistry"]
