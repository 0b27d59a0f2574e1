"""Retrieval policy records and presets: FusionConfig, RerankConfig, RetrievalPolicy,
RETRIEVAL_POLICY_DEFAULT, RETRIEVAL_POLICY_FAST, RETRIEVAL_POLICY_THOROUGH."""
from typing import Any

class FusionConfig:
    """How the ranked lists of several strategies are merged (immutable)."""
    @property
    def strategy(self) -> str:
        """How the lists are merged: "rrf" (reciprocal rank fusion, the default) or "weighted"."""
    @property
    def rrf_k(self) -> int:
        """The constant k of reciprocal rank fusion."""
    @property
    def weights(self) -> dict[str, float]:
        """Weights by strategy name for weighted fusion (a new dict for each record)."""
    def __init__(self, strategy: str = "rrf", rrf_k: int = 60, weights: dict[str, float] = ...) -> None: ...
    def __hash__(self) -> int: ...

class RerankConfig:
    """Second-stage reranking of the fused candidates (immutable)."""
    @property
    def enabled(self) -> bool:
        """Whether the fused candidates are reranked."""
    @property
    def strategy(self) -> str:
        """The registered reranker to use by name ("rrf" or "cross_encoder")."""
    @property
    def top_k(self) -> int:
        """A reranking cut, carried as given: no search reads it."""
    def __init__(self, enabled: bool = True, strategy: str = "rrf", top_k: int = 10) -> None: ...
    def __hash__(self) -> int: ...

class RetrievalPolicy:
    """The whole retrieval policy (immutable; values are not validated, but for NaN times and counts, refused with ValueError)."""
    @property
    def default_strategy(self) -> str:
        """The retrieval strategy tried first ("hybrid" by default)."""
    @property
    def fallback_strategies(self) -> list[str]:
        """The strategies tried in order when the default one fails (a new ["semantic", "keyword"] by default)."""
    @property
    def enable_multi_strategy(self) -> bool:
        """Whether the default and fallback strategies run together and their results are fused."""
    @property
    def similarity_threshold(self) -> float:
        """The least similarity a candidate chunk needs."""
    @property
    def max_chunks(self) -> int:
        """How many chunks a retrieval plan asks for."""
    @property
    def over_retrieval_factor(self) -> float:
        """Carried as given: no search reads it (every retrieval fetches twice its chunk cap)."""
    @property
    def fusion(self) -> FusionConfig:
        """The FusionConfig that merges the strategies' lists."""
    @property
    def rerank(self) -> RerankConfig:
        """The RerankConfig of the second-stage reranking."""
    @property
    def budget(self) -> int:
        """The token budget of the retrieved context."""
    @property
    def max_chunks_per_source(self) -> int:
        """The most chunks taken from one source."""
    @property
    def source_filters(self) -> dict[str, Any]:
        """Carried as given: no search reads it (a new dict for each record)."""
    @property
    def timeout_ms(self) -> float:
        """The time-out of one strategy attempt, in milliseconds."""
    @property
    def retry_count(self) -> int:
        """Carried as given: no search reads it."""
    @property
    def circuit_breaker_enabled(self) -> bool:
        """Whether each strategy attempt runs behind a circuit breaker."""
    @property
    def cache_enabled(self) -> bool:
        """Carried as given: no search reads it."""
    @property
    def cache_ttl(self) -> float:
        """Carried as given: no search reads it."""
    def __init__(
        self,
        default_strategy: str = "hybrid",
        fallback_strategies: list[str] = ...,
        enable_multi_strategy: bool = False,
        similarity_threshold: float = 0.5,
        max_chunks: int = 10,
        over_retrieval_factor: float = 2.0,
        fusion: FusionConfig = ...,
        rerank: RerankConfig = ...,
        budget: int = 4000,
        max_chunks_per_source: int = 5,
        source_filters: dict[str, Any] = ...,
        timeout_ms: float = 30000.0,
        retry_count: int = 2,
        circuit_breaker_enabled: bool = True,
        cache_enabled: bool = True,
        cache_ttl: float = 300.0,
    ) -> None: ...
    def __hash__(self) -> int: ...

RETRIEVAL_POLICY_DEFAULT: RetrievalPolicy
RETRIEVAL_POLICY_FAST: RetrievalPolicy
RETRIEVAL_POLICY_THOROUGH: RetrievalPolicy

__all__ = ["FusionConfig", "RerankConfig", "RetrievalPolicy", "RETRIEVAL_POLICY_DEFAULT", "RETRIEVAL_POLICY_FAST",
           "RETRIEVAL_POLICY_THOROUGH"]
