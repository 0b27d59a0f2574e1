"""The abstract interfaces of the knowledge base's retrievers, rerankers, source providers, citation
generators and context packagers."""
import abc
from typing import Any

from quarlo.runtime.knowledge.contracts.models import Citation, KnowledgeChunk, KnowledgeSource, RetrievalCandidate

class KnowledgeRetriever(abc.ABC):
    """Finds candidate chunks for a query among the given sources of one tenant."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The retriever's name; registries file it under this name."""
    @abc.abstractmethod
    async def retrieve(self, query: str, embedding: list[float] | None, sources: list[KnowledgeSource],
                       max_chunks: int, similarity_threshold: float, filters: dict[str, Any] | None = None, *,
                       tenant: str | None) -> list[RetrievalCandidate]:
        """The candidates for `query` (at most `max_chunks`) in `tenant`'s namespace (None: the default one);
        `tenant` must always be named."""

class Reranker(abc.ABC):
    """Puts candidates into a new order and keeps the best."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The reranker's name; registries file it under this name."""
    @abc.abstractmethod
    async def rerank(self, query: str, candidates: list[RetrievalCandidate], top_k: int) -> list[RetrievalCandidate]:
        """The candidates in their new order, at most `top_k` of them."""

class SourceProvider(abc.ABC):
    """Turns documents into chunks and answers queries over them."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The name by which registries and callers tell the implementations apart."""
    @abc.abstractmethod
    async def ingest(self, documents: list[dict[str, Any]], config: dict[str, Any]) -> list[KnowledgeChunk]:
        """The chunks of `documents`."""
    @abc.abstractmethod
    async def retrieve(self, query: str, embedding: list[float] | None, max_chunks: int,
                       filters: dict[str, Any] | None = None) -> list[RetrievalCandidate]:
        """The candidates for `query` from the provider's content."""

class CitationGenerator(abc.ABC):
    """Makes the citation of one chunk."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The name by which registries and callers tell the implementations apart."""
    @abc.abstractmethod
    def generate(self, chunk: KnowledgeChunk, format: str = "inline") -> Citation:
        """The Citation of `chunk` in `format`."""

class ContextPackager(abc.ABC):
    """Counts tokens and fits chunks into a token budget."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The name by which registries and callers tell the implementations apart."""
    @abc.abstractmethod
    def estimate_tokens(self, text: str) -> int:
        """The estimated number of tokens of `text`."""
    @abc.abstractmethod
    def package(self, chunks: list[KnowledgeChunk], budget: int) -> tuple[list[KnowledgeChunk], int]:
        """The chunks kept within `budget` and the tokens they use, as a pair."""

__all__ = ["KnowledgeRetriever", "Reranker", "SourceProvider", "CitationGenerator", "ContextPackager"]
