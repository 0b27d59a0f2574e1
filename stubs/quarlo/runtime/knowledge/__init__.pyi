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

__all__ = [
    "BinaryStore", "Citation", "CitationFormat", "CitationGenerator", "ChunkDeduplicator", "ChunkSelector",
    "ChunkStrategy", "ContentStore", "ContextPackager", "EmbeddingProvider", "FusionStrategy", "HybridRetriever",
    "InvalidStateTransitionError", "KeywordRetriever", "KnowledgeChunk", "KnowledgeError", "KnowledgeIngestError",
    "KnowledgeRegistry", "KnowledgeRetrievalError", "KnowledgeRetrievalRequest", "KnowledgeRetrievalResult",
    "KnowledgeSource", "KnowledgeSourceNotFoundError", "KnowledgeSourceState", "KnowledgeStats",
    "KnowledgeStrategyNotFoundError", "KnowledgeTokenBudgetExceeded", "KnowledgeType", "MetadataStore", "Reranker",
    "RerankerRegistry", "RetrievalCandidate", "RetrievalStrategyRegistry", "RetrievalStrategyType", "RRFReranker",
    "RRFFusion", "ScoreNormalizer", "SemanticRetriever", "SourceProvider", "SourceSelector", "StorageRegistry",
    "VectorStore", "WeightedFusion", "validate_state_transition",
]
