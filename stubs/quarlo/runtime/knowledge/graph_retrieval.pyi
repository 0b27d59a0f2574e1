"""GraphRetriever: a retriever that widens a base retriever's results with chunks reached through the
knowledge graph from the query's entities, fused by reciprocal rank."""
import logging
from typing import Any

from quarlo.runtime.knowledge.contracts.models import KnowledgeChunk, KnowledgeSource, RetrievalCandidate
from quarlo.runtime.knowledge.interfaces import KnowledgeRetriever

_ENTITY_PROMPT: str
_RRF_K: int
logger: logging.Logger

class GraphRetriever(KnowledgeRetriever):
    """A KnowledgeRetriever that runs its base retriever, then a graph leg (the model names the query's
    entities, which are resolved in the graph, spread to their neighbours and scored into chunks), and
    fuses both by reciprocal rank. A failing graph leg is logged and the base result returned."""
    def __init__(
        self,
        base: Any,
        store: Any,
        provider: Any,
        chunk_lookup: Any,
        *,
        depth: int = 2,
        name: str = "graph",
        num_query_entities: int = 8,
    ) -> None: ...
    @property
    def name(self) -> str:
        """The retriever's name."""
    @property
    def _base(self) -> Any: ...
    @property
    def _store(self) -> Any: ...
    @property
    def _provider(self) -> Any: ...
    @property
    def _chunk_lookup(self) -> Any: ...
    @property
    def _depth(self) -> int: ...
    @property
    def _name(self) -> str: ...
    @property
    def _num_query_entities(self) -> int: ...
    async def retrieve(
        self,
        query: str,
        embedding: list[float] | None,
        sources: list[KnowledgeSource],
        max_chunks: int,
        similarity_threshold: float,
        filters: dict[str, Any] | None = None,
        *,
        tenant: str | None,
    ) -> list[RetrievalCandidate]:
        """The base retriever's candidates fused by reciprocal rank with the graph leg's; the base result
        alone when the graph leg is empty or fails."""
    async def _graph_leg(
        self, query: str, max_chunks: int, tenant: str | None, sources: list[KnowledgeSource]
    ) -> list[RetrievalCandidate]: ...
    async def _query_entities(self, query: str) -> list[str]: ...
    async def _hydrate(self, chunk_id: str, tenant: str | None) -> KnowledgeChunk | None: ...
    def _rrf_union(
        self, base: list[RetrievalCandidate], graph: list[RetrievalCandidate], max_chunks: int
    ) -> list[RetrievalCandidate]: ...

__all__ = ["GraphRetriever"]
