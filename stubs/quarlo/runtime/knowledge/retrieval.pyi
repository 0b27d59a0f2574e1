"""The knowledge retrievers: SemanticRetriever, KeywordRetriever, HybridRetriever, and resolve_source."""
from typing import Any, Callable, Final

from quarlo.runtime.knowledge.contracts.models import KnowledgeChunk, KnowledgeSource, RetrievalCandidate
from quarlo.runtime.knowledge.interfaces import KnowledgeRetriever
from quarlo.runtime.knowledge.storage import StorageRegistry

_tokenize: Callable[[str], list[str]]

def _resolve_source(chunk: KnowledgeChunk, sources: list[KnowledgeSource]) -> KnowledgeSource: ...
def resolve_source(chunk: KnowledgeChunk, sources: list[KnowledgeSource]) -> KnowledgeSource:
    """The first of `sources` whose id is the chunk's source_id (the record itself), else a new placeholder
    source with the chunk's source id and title, provider "unknown" and the current UTC time."""
def _matches_filters(chunk: KnowledgeChunk, filters: dict[str, Any] | None) -> bool: ...
async def _list_chunks(storage: StorageRegistry | None, sources: list[KnowledgeSource],
                       filters: dict[str, Any] | None = None, *, tenant: str | None) -> list[KnowledgeChunk]: ...

class SemanticRetriever(KnowledgeRetriever):
    """The retriever "semantic": the vector store's nearest chunks at or above the similarity threshold, in the store's order."""
    def __init__(self, storage: StorageRegistry | None = None) -> None: ...
    @property
    def name(self) -> str:
        """Always "semantic"."""
    @property
    def _storage(self) -> StorageRegistry | None: ...
    async def retrieve(self, query: str, embedding: list[float] | None, sources: list[KnowledgeSource],
                       max_chunks: int, similarity_threshold: float, filters: dict[str, Any] | None = None, *,
                       tenant: str | None) -> list[RetrievalCandidate]:
        """Asks the vector store for 4 x max_chunks hits for `embedding` and keeps, in its order, those at or
        above `similarity_threshold` whose chunk belongs to `sources` (any when empty) and passes `filters`,
        up to `max_chunks`. [] without storage, a "vector" concern or an embedding."""

class KeywordRetriever(KnowledgeRetriever):
    """The retriever "keyword": Okapi BM25 (k1 1.5, b 0.75) over the tenant's chunks, from the content store's BM25 index when it has one, else by scanning the chunks."""
    K1: Final[float]
    B: Final[float]
    def __init__(self, storage: StorageRegistry | None = None) -> None: ...
    @property
    def name(self) -> str:
        """Always "keyword"."""
    @property
    def _storage(self) -> StorageRegistry | None: ...
    async def retrieve(self, query: str, embedding: list[float] | None, sources: list[KnowledgeSource],
                       max_chunks: int, similarity_threshold: float, filters: dict[str, Any] | None = None, *,
                       tenant: str | None) -> list[RetrievalCandidate]:
        """The `max_chunks` best chunks by BM25 (scores above 0; ties by indexing order on the index path, by
        listing order in a scan), each fetched from the content store. `embedding` and
        `similarity_threshold` are not used."""

class HybridRetriever(KnowledgeRetriever):
    """The retriever "hybrid": the semantic and then the keyword leg, merged by reciprocal rank fusion (RRF_K 60) on chunk id."""
    RRF_K: int
    def __init__(self, semantic: KnowledgeRetriever | None = None, keyword: KnowledgeRetriever | None = None,
                 storage: StorageRegistry | None = None) -> None: ...
    @property
    def name(self) -> str:
        """Always "hybrid"."""
    @property
    def _semantic(self) -> KnowledgeRetriever: ...
    @property
    def _keyword(self) -> KnowledgeRetriever: ...
    async def retrieve(self, query: str, embedding: list[float] | None, sources: list[KnowledgeSource],
                       max_chunks: int, similarity_threshold: float, filters: dict[str, Any] | None = None, *,
                       tenant: str | None) -> list[RetrievalCandidate]:
        """Runs the semantic leg, then the keyword leg, and fuses them: each occurrence at rank r adds
        1 / (RRF_K + r) to its chunk; the first candidate seen per chunk is kept and rewritten in place with
        the fused score, the merged breakdown and, with more than one breakdown entry, strategy "rrf".
        Returns the first `max_chunks` by fused score."""
