"""The knowledge records (sources, chunks, citations, retrieval records) and the embedding and retriever
contracts with their registries."""
from quarlo.runtime.knowledge.contracts.embedding import (
    EmbeddingContract as EmbeddingContract,
    EmbeddingRegistry as EmbeddingRegistry,
    EmbeddingResult as EmbeddingResult,
)
from quarlo.runtime.knowledge.contracts.models import (
    ChunkStrategy as ChunkStrategy,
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
from quarlo.runtime.knowledge.contracts.retrieval import (
    RetrievalRequest as RetrievalRequest,
    RetrievalResponse as RetrievalResponse,
    RetrieverContract as RetrieverContract,
    RetrieverRegistry as RetrieverRegistry,
)

__all__ = [
    "Citation", "CitationFormat", "ChunkStrategy", "EmbeddingContract", "EmbeddingRegistry", "EmbeddingResult",
    "KnowledgeChunk", "KnowledgeRetrievalRequest", "KnowledgeRetrievalResult", "KnowledgeSource", "KnowledgeStats",
    "KnowledgeType", "RetrievalCandidate", "RetrievalRequest", "RetrievalResponse", "RetrieverContract",
    "RetrieverRegistry", "RetrievalStrategyType",
]
