"""The knowledge search pipeline: KnowledgeSearchRequest, KnowledgeSearchResult and SearchPipeline."""
from typing import Any

from quarlo.runtime.knowledge.context.context import KnowledgeContextOutput
from quarlo.runtime.knowledge.contracts.models import KnowledgeChunk, KnowledgeSource, RetrievalCandidate
from quarlo.runtime.knowledge.pipeline.registry import KnowledgePipeline, PipelineResult

_DEFAULT_RERANKER: str

class KnowledgeSearchRequest:
    """One knowledge search: the query and how to answer it."""
    query: str
    query_embedding: list[float] | None
    sources: list[str] | None
    strategy: str
    reranker: str | None
    budget: int
    max_chunks: int
    tenant: str | None
    include_citations: bool
    citation_format: str
    similarity_threshold: float | None
    filters: dict[str, Any] | None
    context: dict[str, Any] | None
    def __init__(
        self,
        query: str,
        query_embedding: list[float] | None = None,
        sources: list[str] | None = None,
        strategy: str = "hybrid",
        reranker: str | None = None,
        budget: int = 4000,
        max_chunks: int = 10,
        tenant: str | None = None,
        include_citations: bool = True,
        citation_format: str = "inline",
        similarity_threshold: float | None = None,
        filters: dict[str, Any] | None = None,
        context: dict[str, Any] | None = None,
    ) -> None: ...

class KnowledgeSearchResult:
    """The answer to a knowledge search: the chunks in their final order and how they were found."""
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
    def __init__(
        self,
        chunks: list[KnowledgeChunk],
        total_chunks: int,
        sources: list[KnowledgeSource],
        query: str,
        budget: int,
        tokens_used: int,
        strategy_used: str,
        reranker_used: str,
        latency_ms: float,
        metadata: dict[str, Any] = ...,
    ) -> None: ...

class SearchPipeline(KnowledgePipeline):
    """The knowledge search: cache lookup, validation, planning, retrieval, fusion, reranking, post-processing, selection, citation, the token budget and context building. Ordinary errors from validation on come back as a failed PipelineResult; cancellation passes through. Every collaborator is optional."""
    def __init__(
        self,
        *,
        knowledge_registry: Any = None,
        strategy_registry: Any = None,
        reranker_registry: Any = None,
        source_selector: Any = None,
        chunk_selector: Any = None,
        deduplicator: Any = None,
        citation_generator: Any = None,
        packager: Any = None,
        retriever_registry: Any = None,
        circuit_breaker_registry: Any = None,
        retrieval_policy: Any = None,
        query_planner: Any = None,
        retrieval_planner: Any = None,
        retrieval_strategy: Any = None,
        post_processor: Any = None,
        context_builder: Any = None,
        session_manager: Any = None,
        cache_integration: Any = None,
        domain_metrics: Any = None,
        citation_formatter: Any = None,
        source_executor: Any = None,
        event_emitter: Any = None,
        cache_provider: Any = None,
        cache_ttl: float | None = None,
        fallback_chain: Any = None,
        observability: Any = None,
        embedder: Any = None,
    ) -> None: ...
    @property
    def _embedder(self) -> Any: ...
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
    def _score_normalizer(self) -> Any: ...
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
    def _event_emitter(self) -> Any: ...
    @property
    def _cache_provider(self) -> Any: ...
    @property
    def _cache_ttl(self) -> float: ...
    @property
    def _fallback_chain(self) -> Any: ...
    @property
    def _observability(self) -> Any: ...
    async def execute(self, request: KnowledgeSearchRequest) -> PipelineResult:
        """Runs the search; a PipelineResult holding the KnowledgeSearchResult ("latency_ms" and, on a cache hit, "cache_hit" in its metadata) or the error text."""
    def _validate(self, request: KnowledgeSearchRequest) -> None: ...
    async def _query_planning(self, request: KnowledgeSearchRequest) -> Any: ...
    async def _retrieval_planning(self, plan: Any) -> Any: ...
    @staticmethod
    def _object_policy_strategies(policy: dict[str, Any]) -> list[str]: ...
    async def _multi_retrieve(
        self, request: KnowledgeSearchRequest, retrieval_plan: Any, knowledge_plan: Any
    ) -> dict[str, list[RetrievalCandidate]]: ...
    async def _multi_retrieve_with_strategy(
        self, request: KnowledgeSearchRequest, plan: Any
    ) -> dict[str, list[RetrievalCandidate]]: ...
    async def _multi_retrieve_with_fallback(
        self, request: KnowledgeSearchRequest, plan: Any
    ) -> dict[str, list[RetrievalCandidate]]: ...
    async def _resolve_query_embedding(self, request: KnowledgeSearchRequest, query: str | None = None) -> list[float] | None: ...
    async def _multi_retrieve_legacy(
        self, request: KnowledgeSearchRequest, retrieval_plan: Any, knowledge_plan: Any
    ) -> dict[str, list[RetrievalCandidate]]: ...
    def _effective_similarity_threshold(self, request: KnowledgeSearchRequest) -> float: ...
    def _resolve_sources(self, source_ids: list[str] | None, *, tenant: str | None = None) -> list[KnowledgeSource]: ...
    def _resolve_fusion(self) -> Any: ...
    def _merge_fusion(
        self, results_by_strategy: dict[str, list[RetrievalCandidate]], fusion: Any = None
    ) -> list[RetrievalCandidate]: ...
    def _merge_max(self, results_by_strategy: dict[str, list[RetrievalCandidate]]) -> list[RetrievalCandidate]: ...
    def _fuse_rrf(self, results_by_strategy: dict[str, list[RetrievalCandidate]], fusion: Any) -> list[RetrievalCandidate]: ...
    def _fuse_weighted(
        self, results_by_strategy: dict[str, list[RetrievalCandidate]], fusion: Any
    ) -> list[RetrievalCandidate]: ...
    def _resolve_reranker(self, request: KnowledgeSearchRequest) -> str | None: ...
    async def _rerank(
        self, request: KnowledgeSearchRequest, candidates: list[RetrievalCandidate], reranker: str | None
    ) -> list[RetrievalCandidate]: ...
    async def _post_process(self, candidates: list[RetrievalCandidate]) -> list[RetrievalCandidate]: ...
    def _source_selection(self, candidates: list[RetrievalCandidate]) -> list[RetrievalCandidate]: ...
    def _effective_max_per_source(self) -> int | None: ...
    def _chunk_selection(self, candidates: list[RetrievalCandidate], max_chunks: int) -> list[RetrievalCandidate]: ...
    @staticmethod
    def _materialize_chunk(candidate: RetrievalCandidate) -> KnowledgeChunk: ...
    def _cite(self, chunks: list[KnowledgeChunk], citation_format: str) -> list[KnowledgeChunk]: ...
    def _apply_budget(self, chunks: list[KnowledgeChunk], budget: int) -> tuple[list[KnowledgeChunk], int]: ...
    async def _build_context(
        self, chunks: list[KnowledgeChunk], request: KnowledgeSearchRequest, latency_ms: float, reranker_used: str
    ) -> KnowledgeContextOutput | None: ...

__all__ = ["KnowledgeSearchRequest", "KnowledgeSearchResult", "SearchPipeline"]
