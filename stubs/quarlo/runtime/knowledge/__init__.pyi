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
