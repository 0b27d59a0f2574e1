"""The multi-query retriever: MultiQueryRetriever and the QueryEmbedder protocol."""
import logging
import re
from typing import Any, Final, Protocol, runtime_checkable

from quarlo.runtime.knowledge.contracts.models import KnowledgeSource, RetrievalCandidate
from quarlo.runtime.knowledge.interfaces import KnowledgeRetriever

_DEFAULT_PROMPT: Final[str]
_PREFIX_RE: Final[re.Pattern[str]]
logger: logging.Logger

@runtime_checkable
class QueryEmbedder(Protocol):
    """Anything with an asynchronous `embed(text)` returning a vector."""
    def embed(self, text: str) -> Any:
        """Awaitable: the embedding vector of `text`, a list of floats (one per rephrased query)."""

class MultiQueryRetriever(KnowledgeRetriever):
    """Wraps a retriever: asks an LLM for rephrased queries, retrieves for the original and each variant, and keeps the best-scoring candidate per chunk."""
    def __init__(self, base: KnowledgeRetriever, provider: Any, *, num_queries: int = 3, embedder: Any | None = None,
                 prompt_template: str | None = None, name: str = "multi_query") -> None: ...
    @property
    def name(self) -> str:
        """The retriever's name."""
    @property
    def _base(self) -> KnowledgeRetriever: ...
    @property
    def _provider(self) -> Any: ...
    @property
    def _num_queries(self) -> int: ...
    @property
    def _embedder(self) -> Any | None: ...
    @property
    def _prompt_template(self) -> str: ...
    @property
    def _name(self) -> str: ...
    async def _generate_queries(self, query: str) -> list[str]: ...
    async def retrieve(self, query: str, embedding: list[float] | None, sources: list[KnowledgeSource],
                       max_chunks: int, similarity_threshold: float, filters: dict[str, Any] | None = None, *,
                       tenant: str | None) -> list[RetrievalCandidate]:
        """Retrieves for the query and each variant in turn and returns the best candidate per chunk, by
        score (stable), at most `max_chunks`."""
