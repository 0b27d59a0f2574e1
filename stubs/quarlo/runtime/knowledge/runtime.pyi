"""The knowledge runtime facade: KnowledgeRuntime, and RagChunkRecord, the item of rag_chunks()."""
import os
from typing import Any

from quarlo.foundation.cache.provider import CacheProvider
from quarlo.foundation.resilience.registry import CircuitBreakerRegistry
from quarlo.runtime.knowledge.contracts.models import (
    KnowledgeChunk,
    KnowledgeRetrievalRequest,
    KnowledgeRetrievalResult,
    KnowledgeSource,
    KnowledgeStats,
)
from quarlo.runtime.knowledge.contracts.retrieval import RetrieverRegistry
from quarlo.runtime.knowledge.enrichment import EnrichmentProvider
from quarlo.runtime.knowledge.observability import KnowledgeObservability
from quarlo.runtime.knowledge.pipeline.delete import KnowledgeDeleteRequest, KnowledgeDeleteResult
from quarlo.runtime.knowledge.pipeline.ingest import KnowledgeIngestRequest, KnowledgeIngestResult
from quarlo.runtime.knowledge.pipeline.registry import KnowledgePipelineRegistry
from quarlo.runtime.knowledge.pipeline.reindex import KnowledgeReindexRequest, KnowledgeReindexResult
from quarlo.runtime.knowledge.pipeline.update import KnowledgeUpdateRequest, KnowledgeUpdateResult
from quarlo.runtime.knowledge.planning.planning import QueryPlanner
from quarlo.runtime.knowledge.planning.retrieval import RetrievalPlanner
from quarlo.runtime.knowledge.registries import KnowledgeRegistry, RerankerRegistry, RetrievalStrategyRegistry
from quarlo.runtime.knowledge.selection import ChunkDeduplicator, ChunkSelector, SourceSelector
from quarlo.runtime.knowledge.storage import StorageRegistry

class RagChunkRecord:
    """One chunk as the RAG retrieval adapter reads it: the chunk's content, score, id, source id and its own metadata mapping (not a copy)."""
    text: str
    score: float
    chunk_id: str
    document_id: str
    metadata: dict[str, Any]
    def __init__(self, text: str, score: float, chunk_id: str, document_id: str, metadata: dict[str, Any]) -> None: ...

class KnowledgeRuntime:
    """The knowledge base in one object: ingest, update, delete and reindex documents, search them, read the catalogue of sources. Collaborators not given are built; the default retrievers ("semantic", "keyword", "hybrid", and on request "multi_query", "parent_document", "graph") and rerankers ("rrf", on request "cross_encoder") are registered unless present; the five pipelines are registered unless the pipeline registry already holds a search pipeline. Without a storage_registry the default one is empty: register the stores (for example the in-memory ones) before ingesting."""
    def __init__(
        self,
        knowledge_registry: KnowledgeRegistry | None = None,
        strategy_registry: RetrievalStrategyRegistry | None = None,
        reranker_registry: RerankerRegistry | None = None,
        source_selector: SourceSelector | None = None,
        chunk_selector: ChunkSelector | None = None,
        deduplicator: ChunkDeduplicator | None = None,
        citation_generator: Any = None,
        packager: Any = None,
        storage_registry: StorageRegistry | None = None,
        enrichment: EnrichmentProvider | None = None,
        pipeline_registry: KnowledgePipelineRegistry | None = None,
        retriever_registry: RetrieverRegistry | None = None,
        circuit_breaker_registry: CircuitBreakerRegistry | None = None,
        retrieval_policy: Any = None,
        query_planner: QueryPlanner | None = None,
        retrieval_planner: RetrievalPlanner | None = None,
        retrieval_strategy: Any = None,
        post_processor: Any = None,
        context_builder: Any = None,
        session_manager: Any = None,
        cache_integration: Any = None,
        domain_metrics: Any = None,
        citation_formatter: Any = None,
        source_executor: Any = None,
        cache_provider: CacheProvider | None = None,
        cache_ttl: float | None = None,
        fallback_chain: Any = None,
        observability: KnowledgeObservability | None = None,
        embedder: Any = None,
        loader_registry: Any = None,
        multi_query_provider: Any = None,
        enable_cross_encoder: bool = False,
        child_chunk_size: int | None = None,
        enable_parent_document: bool = False,
        record_manager: Any = None,
        graph_provider: Any = None,
        graph_store: Any = None,
        *,
        document_root: str | os.PathLike[str] | None = None,
    ) -> None: ...
    def _register_pipelines(self) -> None: ...
    async def ingest(self, request: KnowledgeIngestRequest) -> KnowledgeIngestResult:
        """Loads the documents given by "path" or "url", runs the ingest pipeline and catalogues the stored source; the pipeline's result data (a KnowledgeIngestResult). RuntimeError "Ingest failed: ..." when loading fails (the cause attached) or the pipeline reports a failure. With a record manager only new or changed chunks are written, and only documents with a stable "id" keep their chunk ids from one ingest to the next."""
    async def _resolve_documents(self, documents: list[dict[str, Any]]) -> list[dict[str, Any]]: ...
    async def _register_ingested_source(self, source_id: str, *, tenant: str | None = None) -> None: ...
    async def update(self, request: KnowledgeUpdateRequest) -> KnowledgeUpdateResult:
        """Runs the update pipeline; its KnowledgeUpdateResult, or RuntimeError "Update failed: ..."."""
    async def delete(self, request: KnowledgeDeleteRequest) -> KnowledgeDeleteResult:
        """Runs the delete pipeline (chunks by ids, by source or by a metadata filter); its KnowledgeDeleteResult, or RuntimeError "Delete failed: ...". The delete is soft: the chunks are marked deleted in the content store and leave the vector store, so search finds none of them, but the source's record stays, in the catalogue and in the metadata store, with its chunk_count unchanged: list_sources() and stats() still count the deleted chunks. delete_source() deletes the chunks and takes the source out of the catalogue."""
    async def reindex(self, request: KnowledgeReindexRequest) -> KnowledgeReindexResult:
        """Runs the reindex pipeline; its KnowledgeReindexResult, or RuntimeError "Reindex failed: ..."."""
    async def retrieve(self, request: KnowledgeRetrievalRequest, context: Any = None) -> KnowledgeRetrievalResult:
        """Runs the search pipeline for a KnowledgeRetrievalRequest (strategy "hybrid" when none is named); a KnowledgeRetrievalResult, or RuntimeError "Search failed: ...". `context` is unused."""
    async def rag_chunks(self, query: str, k: int = 5, *, tenant: str | None = None,
                         budget: int | None = None) -> list[RagChunkRecord]:
        """The top `k` chunks of search(query) as RagChunkRecord items."""
    async def search(self, query: str, strategy: str | None = None, max_results: int = 10,
                     similarity_threshold: float | None = None, *, tenant: str | None = None,
                     budget: int | None = None) -> list[KnowledgeChunk]:
        """The ranked chunks (at most max_results, any int: one past the chunks held is no limit; at most the retrieval policy's max_chunks_per_source, 5 by default, come from any one source) of retrieve() for `query` over all of the tenant's sources (budget 4000 when none is given); `strategy` None is "hybrid". Semantic retrieval, alone or within hybrid, keeps only chunks whose similarity to the query reaches the threshold: `similarity_threshold` when given, else the retrieval policy's, else 0.5. A real match at 0.34 is therefore left out and search answers []: pass similarity_threshold=0.2 (or 0.0) to keep weaker matches. RuntimeError "Search failed: ..." when the pipeline fails."""
    def list_sources(self, *, tenant: str | None = None) -> list[KnowledgeSource]:
        """The tenant's catalogued sources, in order of first registration."""
    def get_source(self, source_id: str, *, tenant: str | None = None) -> KnowledgeSource | None:
        """The tenant's catalogued source with this id, or None."""
    async def delete_source(self, source_id: str, *, tenant: str | None = None) -> bool:
        """Deletes a catalogued source's chunks through delete() and takes it out of the catalogue, then frees the chunks it marked from an in-memory content store; False when the tenant has no such source."""
    async def stats(self, *, tenant: str | None = None) -> KnowledgeStats:
        """KnowledgeStats of the tenant's catalogue: sources, chunks, documents ("document_count" of each source, 1 when absent) and distinct providers. total_chunks is the sum of the catalogued sources' chunk_count, so chunks that delete() marked deleted still count until delete_source() takes their source out."""
    def _resolve_sources(self, source_ids: list[str] | None, *, tenant: str | None = None) -> list[KnowledgeSource]: ...
    @property
    def retriever_registry(self) -> RetrieverRegistry:
        """The RetrieverRegistry handed to the search pipeline: the one given, else a new one."""
    @property
    def circuit_breaker_registry(self) -> CircuitBreakerRegistry:
        """The CircuitBreakerRegistry handed to the search pipeline: the one given, else a new one."""
    @property
    def retrieval_policy(self) -> Any | None:
        """The retrieval policy handed to the search pipeline, as given (None when none was)."""
    @property
    def query_planner(self) -> QueryPlanner:
        """The QueryPlanner of the search pipeline: the one given, else a new RuleKnowledgePlanner."""
    @property
    def retrieval_planner(self) -> RetrievalPlanner:
        """The RetrievalPlanner of the search pipeline: the one given, else a new RuleBasedRetrievalPlanner."""
    @property
    def retrieval_strategy(self) -> Any:
        """The KnowledgeRetrievalStrategy handed to the search pipeline, as given (None when none was)."""
    @property
    def post_processor(self) -> Any:
        """The ResultPostProcessingPipeline handed to the search pipeline, as given (None when none was)."""
    @property
    def context_builder(self) -> Any:
        """The KnowledgeContextBuilder of the search pipeline: the one given, else a DefaultKnowledgeContextBuilder over the citation generator."""
    @property
    def session_manager(self) -> Any:
        """The KnowledgeSessionManager of the search pipeline: the one given, else a new in-memory one."""
    @property
    def cache_integration(self) -> Any:
        """The KnowledgeCacheIntegration handed to the search pipeline, as given (None when none was)."""
    @property
    def domain_metrics(self) -> Any:
        """The KnowledgeDomainMetrics shared with the search pipeline: the one given, else a new one."""
    @property
    def citation_formatter(self) -> Any:
        """The CitationFormatter of the search pipeline: the one given, else a new DefaultCitationFormatter."""
    @property
    def source_executor(self) -> Any:
        """The SourceSelectionExecutor handed to the search pipeline, as given (None when none was)."""
    @property
    def observability(self) -> KnowledgeObservability:
        """The runtime's retrieval log (KnowledgeObservability)."""
    @property
    def content_store(self) -> Any:
        """The storage registry's "content" store, asked afresh on each read (KeyError while none is registered)."""
    @property
    def _embedder(self) -> Any: ...
    @property
    def _loader_registry(self) -> Any: ...
    @property
    def _child_chunk_size(self) -> Any: ...
    @property
    def _record_manager(self) -> Any: ...
    @property
    def _knowledge_registry(self) -> Any: ...
    @property
    def _strategy_registry(self) -> Any: ...
    @property
    def _reranker_registry(self) -> Any: ...
    @property
    def _source_selector(self) -> Any: ...
    @property
    def _chunk_selector(self) -> Any: ...
    @property
    def _deduplicator(self) -> Any: ...
    @property
    def _citation_generator(self) -> Any: ...
    @property
    def _packager(self) -> Any: ...
    @property
    def _storage_registry(self) -> Any: ...
    @property
    def _enrichment(self) -> Any: ...
    @property
    def _pipeline_registry(self) -> Any: ...
    @property
    def _retriever_registry(self) -> Any: ...
    @property
    def _circuit_breaker_registry(self) -> Any: ...
    @property
    def _retrieval_policy(self) -> Any: ...
    @property
    def _query_planner(self) -> Any: ...
    @property
    def _retrieval_planner(self) -> Any: ...
    @property
    def _retrieval_strategy(self) -> Any: ...
    @property
    def _post_processor(self) -> Any: ...
    @property
    def _context_builder(self) -> Any: ...
    @property
    def _session_manager(self) -> Any: ...
    @property
    def _cache_integration(self) -> Any: ...
    @property
    def _domain_metrics(self) -> Any: ...
    @property
    def _citation_formatter(self) -> Any: ...
    @property
    def _source_executor(self) -> Any: ...
    @property
    def _cache_provider(self) -> Any: ...
    @property
    def _cache_ttl(self) -> Any: ...
    @property
    def _fallback_chain(self) -> Any: ...
    @property
    def _observability(self) -> Any: ...
    @property
    def _cache_invalidator(self) -> Any: ...
    @property
    def _graph_provider(self) -> Any: ...
    @property
    def _graph_store(self) -> Any: ...
    @property
    def _document_root(self) -> Any: ...

__all__ = ["KnowledgeRuntime", "RagChunkRecord"]
