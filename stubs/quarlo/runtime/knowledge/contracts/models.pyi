"""The knowledge records: KnowledgeSource, KnowledgeChunk, Citation, KnowledgeRetrievalRequest,
RetrievalCandidate, KnowledgeRetrievalResult, KnowledgeStats, their enumerations and PARENT_MARKER.
Records are mutable, store what they are given and validate nothing."""
import datetime
import enum
from typing import Any, Final

class KnowledgeType(enum.StrEnum):
    """The kind of origin of a knowledge source."""
    DOCUMENT = "document"
    API = "api"
    DATABASE = "database"
    WEB = "web"
    CUSTOM = "custom"

class ChunkStrategy(enum.StrEnum):
    """The names of the ways a source's text can be cut into chunks."""
    FIXED_SIZE = "fixed_size"
    SEMANTIC = "semantic"
    RECURSIVE = "recursive"
    MARKDOWN_HEADER = "markdown_header"
    CUSTOM = "custom"

class CitationFormat(enum.StrEnum):
    """The names of citation styles."""
    INLINE = "inline"
    FOOTNOTE = "footnote"
    ACADEMIC = "academic"
    APA = "apa"
    MLA = "mla"
    CUSTOM = "custom"

class RetrievalStrategyType(enum.StrEnum):
    """The names of retrieval strategies."""
    SEMANTIC = "semantic"
    KEYWORD = "keyword"
    HYBRID = "hybrid"
    MULTI_HOP = "multi_hop"
    SELF_RAG = "self_rag"
    CORRECTIVE = "corrective"

PARENT_MARKER: Final[str]

class Citation:
    """Where a chunk came from, in a form a citation style can render."""
    source_id: str
    source_title: str
    chunk_index: int
    page: int | None
    section: str | None
    url: str | None
    accessed_at: datetime.datetime | None
    format: str
    def __init__(self, source_id: str, source_title: str, chunk_index: int, page: int | None = None,
                 section: str | None = None, url: str | None = None, accessed_at: datetime.datetime | None = None,
                 format: str = "inline") -> None: ...

class KnowledgeChunk:
    """A stored piece of a source's text; the unit retrieval returns. The id is stored as given; `embedding` holds the chunk's vector once one was computed."""
    id: str
    content: str
    source_id: str
    source_title: str
    chunk_index: int
    score: float
    citation: Citation | None
    metadata: dict[str, Any]
    embedding: list[float] | None
    def __init__(self, id: str, content: str, source_id: str, source_title: str, chunk_index: int, score: float,
                 citation: Citation | None = None, metadata: dict[str, Any] = ...,
                 embedding: list[float] | None = None) -> None: ...

class KnowledgeSource:
    """A registered source of knowledge with its bookkeeping; `state` holds the lifecycle state's text ("pending" when new), the two times default to now in UTC."""
    id: str
    title: str
    description: str
    provider: str
    chunk_count: int
    last_updated: datetime.datetime
    metadata: dict[str, Any]
    state: str
    config: dict[str, Any]
    created_at: datetime.datetime
    updated_at: datetime.datetime
    indexed_at: datetime.datetime | None
    error_message: str | None
    def __init__(self, id: str, title: str, description: str, provider: str, chunk_count: int,
                 last_updated: datetime.datetime, metadata: dict[str, Any] = ..., state: str = "pending",
                 config: dict[str, Any] = ..., created_at: datetime.datetime = ...,
                 updated_at: datetime.datetime = ..., indexed_at: datetime.datetime | None = None,
                 error_message: str | None = None) -> None: ...

class KnowledgeRetrievalRequest:
    """One retrieval asked of the knowledge base."""
    query: str
    query_embedding: list[float] | None
    """The query's own vector (None: the search embeds the query). One holding NaN or an infinity, or whose norm overflows a double, fails the search naming query_embedding; one of zeros matches no chunk by similarity."""
    sources: list[str] | None
    strategy: str | None
    reranker: str | None
    max_chunks: int
    """The most chunks to return (an int: one past the chunks held is no limit; at most the retrieval policy's max_chunks_per_source, 5 by default, come from any one source)."""
    budget: int
    similarity_threshold: float | None
    filters: dict[str, Any] | None
    """A metadata filter (quarlo.runtime.knowledge.filters), tested against each chunk's `metadata` map. The keys that map holds: the entries of the document's own "metadata"; "doc_id" (the document's "id": "ca" for the chunk "docs:ca:0", which RAG results show as its document_id); for a loaded file "path" and "loader" (and "pages" for a PDF), for a web page "url", "loader" and "status_code"; "original_offset" on fixed_size windows; "parent_id" on the children of a parent-aware ingest. The chunk's own fields (source_id, source_title, chunk_index) are not in it: `sources` selects by source. A key no chunk holds reads as None, so {"document_id": ...} matches nothing, silently."""
    tenant: str | None
    include_citations: bool
    citation_format: str
    def __init__(self, query: str, query_embedding: list[float] | None = None, sources: list[str] | None = None,
                 strategy: str | None = None, reranker: str | None = None, max_chunks: int = 10,
                 budget: int = 4000, similarity_threshold: float | None = None,
                 filters: dict[str, Any] | None = None, tenant: str | None = None, include_citations: bool = True,
                 citation_format: str = "inline") -> None: ...

class RetrievalCandidate:
    """One scored hit passed between retrievers, fusion, rerankers and selectors."""
    chunk: KnowledgeChunk
    score: float
    source: KnowledgeSource
    strategy: str
    breakdown: dict[str, float]
    def __init__(self, chunk: KnowledgeChunk, score: float, source: KnowledgeSource, strategy: str,
                 breakdown: dict[str, float] = ...) -> None: ...

class KnowledgeRetrievalResult:
    """The answer to a KnowledgeRetrievalRequest."""
    chunks: list[KnowledgeChunk]
    total_chunks: int
    sources: list[KnowledgeSource]
    query: str
    budget: int
    tokens_used: int
    strategy_used: str
    reranker_used: str
    latency_ms: float
    metadata: dict[str, Any]
    def __init__(self, chunks: list[KnowledgeChunk], total_chunks: int, sources: list[KnowledgeSource], query: str,
                 budget: int, tokens_used: int, strategy_used: str, reranker_used: str, latency_ms: float,
                 metadata: dict[str, Any] = ...) -> None: ...

class KnowledgeStats:
    """Summary counts of one tenant's knowledge base."""
    total_sources: int
    total_chunks: int
    total_documents: int
    providers: list[str]
    last_ingest: datetime.datetime | None
    def __init__(self, total_sources: int, total_chunks: int, total_documents: int, providers: list[str],
                 last_ingest: datetime.datetime | None = None) -> None: ...

__all__ = [
    "Citation", "CitationFormat", "ChunkStrategy", "KnowledgeChunk", "KnowledgeRetrievalRequest",
    "KnowledgeRetrievalResult", "KnowledgeSource", "KnowledgeStats", "KnowledgeType", "PARENT_MARKER",
    "RetrievalCandidate", "RetrievalStrategyType",
]
