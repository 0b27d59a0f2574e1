import abc
from typing import Any

from quarlo.runtime.knowledge.contracts.models import Citation, KnowledgeChunk, KnowledgeSource, RetrievalCandidate

class KnowledgeRetriever(abc.ABC):
    @property
    @abc.abstractmethod
    def name(self) -> str: ...
    @abc.abstractmethod
    async def retrieve(self, query: str, embedding: list[float] | None, sources: list[KnowledgeSource],
                       max_chunks: int, similarity_threshold: float, filters: dict[str, Any] | None = None, *,
                       tenant: str | None) -> list[RetrievalCandidate]: ...

class Reranker(abc.ABC):
    @property
    @abc.abstractmethod
    def name(self) -> str: ...
    @abc.abstractmethod
    async def rerank(self, query: str, candidates: list[RetrievalCandidate], top_k: int) -> list[RetrievalCandidate]: ...

class SourceProvider(abc.ABC):
    @property
    @abc.abstractmethod
    def name(self) -> str: ...
    @abc.abstractmethod
    async def ingest(self, documents: list[dict[str, Any]], config: dict[str, Any]) -> list[KnowledgeChunk]: ...
    @abc.abstractmethod
    async def retrieve(self, query: str, embedding: list[float] | None, max_chunks: int,
                       filters: dict[str, Any] | None = None) -> list[RetrievalCandidate]: ...

class CitationGenerator(abc.ABC):
    @property
    @abc.abstractmethod
    def name(self) -> str: ...
    @abc.abstractmethod
    def generate(self, chunk: KnowledgeChunk, format: str = "inline") -> Citation: ...

class ContextPackager(abc.ABC):
    @property
    @abc.abstractmethod
    def name(self) -> str: ...
    @abc.abstractmethod
    def estimate_tokens(self, text: str) -> int: ...
    @abc.abstractmethod
    def package(self, chunks: list[KnowledgeChunk], budget: int) -> tuple[list[KnowledgeChunk], int]: ...

__all__ = ["KnowledgeRetriever", "Reranker", "SourceProvider", "CitationGenerator", "ContextPackager"]
