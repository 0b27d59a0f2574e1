"""The knowledge base: records, errors, interfaces, registries, pipelines, retrievers, rankers, stores and the
runtime facade. `ChunkStrategy` here is the chunking interface; the enumeration of chunking strategy names
is quarlo.runtime.knowledge.contracts.ChunkStrategy.

KnowledgeRuntime ingests document specs: {"content": text} inline, {"path": file} or
{"url": http(s)}, each with an optional "id", "title" and "metadata". Files are read by the
loader registered for their suffix (quarlo.runtime.knowledge.loaders: txt, md, markdown, html, htm,
pdf, csv, json, docx, xlsx; web pages by WebLoader); for another suffix register a loader, e.g.
`registry = default_loader_registry();
registry.register_extension("debian", TextLoader())`, and pass `loader_registry=registry`.

- Incremental ingestion (a `record_manager`) embeds and writes only new or changed chunks, but chunk ids
  come from the document's "id": a document without one gets a fresh random id on every ingest, so all
  its chunks count as new. Give every document, file-path ones included, a stable "id".
- `delete(KnowledgeDeleteRequest(source_id=...))` deletes the source's chunks only; the source stays in
  the catalogue. `delete_source(source_id)` deletes the chunks and the catalogue entry.
- PDF text carries no page markers, so PDF citations have no page number (metadata["pages"] counts them).
- HTML text has one line per text node: inline markup (a link, a bold word) splits a sentence over lines.
- InMemoryContentStore.search_text counts case-insensitive substring occurrences, not words.
- The facade raises RuntimeError ("Ingest failed: ...", "Search failed: ...") with the cause attached.
Every operation works in one tenant namespace; tenant=None is the default namespace."""
from quarlo.runtime.knowledge.citation import CitationGeneratorImpl as CitationGeneratorImpl
from quarlo.runtime.knowledge.contracts import (
    Citation as Citation,
    CitationFormat as CitationFormat,
    KnowledgeChunk as KnowledgeChunk,
    KnowledgeRetrievalRequest as KnowledgeRetrievalRequest,
    KnowledgeRetrievalResult as KnowledgeRetrievalResult,
    KnowledgeSource as KnowledgeSource,
    KnowledgeStats as KnowledgeStats,
    KnowledgeType as KnowledgeType,
    RetrievalCandidate as RetrievalCandidate,
    RetrievalStrategyType as RetrievalStrategyType,
)
from quarlo.runtime.knowledge.enrichment import (
    BasicEnrichmentProvider as BasicEnrichmentProvider,
    EnrichedChunk as EnrichedChunk,
    EnrichmentProvider as EnrichmentProvider,
)
from quarlo.runtime.knowledge.errors import (
    KnowledgeError as KnowledgeError,
    KnowledgeIngestError as KnowledgeIngestError,
    KnowledgeRetrievalError as KnowledgeRetrievalError,
    KnowledgeSourceNotFoundError as KnowledgeSourceNotFoundError,
    KnowledgeStrategyNotFoundError as KnowledgeStrategyNotFoundError,
    KnowledgeTokenBudgetExceeded as KnowledgeTokenBudgetExceeded,
)
from quarlo.runtime.knowledge.interfaces import (
    CitationGenerator as CitationGenerator,
    ContextPackager as ContextPackager,
    KnowledgeRetriever as KnowledgeRetriever,
    Reranker as Reranker,
    SourceProvider as SourceProvider,
)
from quarlo.runtime.knowledge.interfaces_extension import (
    ChunkStrategy as ChunkStrategy,
    EmbeddingProvider as EmbeddingProvider,
    FusionStrategy as FusionStrategy,
)
from quarlo.runtime.knowledge.fusion import RRFFusion as RRFFusion, WeightedFusion as WeightedFusion
from quarlo.runtime.knowledge.lifecycle import (
    InvalidStateTransitionError as InvalidStateTransitionError,
    KnowledgeSourceState as KnowledgeSourceState,
    validate_state_transition as validate_state_transition,
)
from quarlo.runtime.knowledge.observability import KnowledgeObservability as KnowledgeObservability
from quarlo.runtime.knowledge.packaging import (
    ContextPackagerImpl as ContextPackagerImpl,
    TokenBudgetManager as TokenBudgetManager,
    TokenEstimator as TokenEstimator,
)
from quarlo.runtime.knowledge.pipeline.delete import (
    DeletePipeline as DeletePipeline,
    KnowledgeDeleteRequest as KnowledgeDeleteRequest,
    KnowledgeDeleteResult as KnowledgeDeleteResult,
)
from quarlo.runtime.knowledge.pipeline.ingest import (
    IngestPipeline as IngestPipeline,
    KnowledgeIngestRequest as KnowledgeIngestRequest,
    KnowledgeIngestResult as KnowledgeIngestResult,
)
from quarlo.runtime.knowledge.pipeline.reindex import (
    KnowledgeReindexRequest as KnowledgeReindexRequest,
    KnowledgeReindexResult as KnowledgeReindexResult,
    ReindexPipeline as ReindexPipeline,
)
from quarlo.runtime.knowledge.pipeline.registry import (
    KnowledgeOperation as KnowledgeOperation,
    KnowledgePipeline as KnowledgePipeline,
    KnowledgePipelineRegistry as KnowledgePipelineRegistry,
    PipelineResult as PipelineResult,
)
from quarlo.runtime.knowledge.pipeline.search import (
    KnowledgeSearchRequest as KnowledgeSearchRequest,
    KnowledgeSearchResult as KnowledgeSearchResult,
    SearchPipeline as SearchPipeline,
)
from quarlo.runtime.knowledge.pipeline.update import (
    KnowledgeUpdateRequest as KnowledgeUpdateRequest,
    KnowledgeUpdateResult as KnowledgeUpdateResult,
    UpdatePipeline as UpdatePipeline,
)
from quarlo.runtime.knowledge.registries import (
    KnowledgeRegistry as KnowledgeRegistry,
    RerankerRegistry as RerankerRegistry,
    RetrievalStrategyRegistry as RetrievalStrategyRegistry,
)
from quarlo.runtime.knowledge.reranking import RRFReranker as RRFReranker, ScoreNormalizer as ScoreNormalizer
from quarlo.runtime.knowledge.retrieval import (
    HybridRetriever as HybridRetriever,
    KeywordRetriever as KeywordRetriever,
    SemanticRetriever as SemanticRetriever,
)
from quarlo.runtime.knowledge.runtime import KnowledgeRuntime as KnowledgeRuntime
from quarlo.runtime.knowledge.selection import (
    ChunkDeduplicator as ChunkDeduplicator,
    ChunkSelector as ChunkSelector,
    SourceSelector as SourceSelector,
)
from quarlo.runtime.knowledge.storage import (
    BinaryStore as BinaryStore,
    ContentStore as ContentStore,
    MetadataStore as MetadataStore,
    StorageRegistry as StorageRegistry,
    VectorStore as VectorStore,
)
from quarlo.runtime.knowledge.storage_impl import (
    InMemoryBinaryStore as InMemoryBinaryStore,
    InMemoryContentStore as InMemoryContentStore,
    InMemoryMetadataStore as InMemoryMetadataStore,
    InMemoryVectorStore as InMemoryVectorStore,
)

__all__ = [
    "BinaryStore", "Citation", "CitationFormat", "CitationGenerator", "ChunkStrategy", "ContentStore",
    "ContextPackager", "DeletePipeline", "EmbeddingProvider", "EnrichedChunk", "EnrichmentProvider",
    "FusionStrategy", "InMemoryBinaryStore", "InMemoryContentStore", "InMemoryMetadataStore", "InMemoryVectorStore",
    "IngestPipeline", "InvalidStateTransitionError", "KnowledgeChunk", "KnowledgeDeleteRequest",
    "KnowledgeDeleteResult", "KnowledgeError", "KnowledgeIngestError", "KnowledgeIngestRequest",
    "KnowledgeIngestResult", "KnowledgeOperation", "KnowledgePipeline", "KnowledgePipelineRegistry",
    "KnowledgeRegistry", "KnowledgeReindexRequest", "KnowledgeReindexResult", "KnowledgeRetrievalError",
    "KnowledgeRetrievalRequest", "KnowledgeRetrievalResult", "KnowledgeRuntime", "KnowledgeSource", "KnowledgeSourceNotFoundError",
    "KnowledgeSourceState", "KnowledgeStats", "KnowledgeStrategyNotFoundError", "KnowledgeTokenBudgetExceeded",
    "KnowledgeType", "KnowledgeUpdateRequest", "KnowledgeUpdateResult", "MetadataStore", "PipelineResult",
    "Reranker", "RerankerRegistry", "RetrievalCandidate", "RetrievalStrategyRegistry", "RetrievalStrategyType",
    "ReindexPipeline", "SourceProvider", "StorageRegistry", "UpdatePipeline", "VectorStore",
    "validate_state_transition", "ChunkDeduplicator", "ChunkSelector", "HybridRetriever", "KeywordRetriever",
    "RRFReranker", "RRFFusion", "ScoreNormalizer", "SemanticRetriever", "SourceSelector", "WeightedFusion",
    "CitationGeneratorImpl", "ContextPackagerImpl", "TokenBudgetManager", "TokenEstimator",
    "KnowledgeSearchRequest", "KnowledgeSearchResult", "SearchPipeline",
]
