"""The consolidation pipeline of a tenant's memory: deduplication, promotion into summaries and forgetting."""
from typing import Any

from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType

__all__ = ["ConsolidationConfig", "ConsolidationPipeline"]

_NEVER_FORGET: frozenset[MemoryType]
_NEVER_PROMOTE: frozenset[MemoryType]

class ConsolidationConfig:
    """Settings of a consolidation run: the duplicate threshold and metric ("cosine" compares embeddings when both records carry one, anything else compares content tokens), the forgetting floor, the promotion batch size, minimum confidence, scope ("session" or by category), whether sessionless records may be promoted, extra promotable types and the age that lets a small group be promoted. Made without validation (a NaN age aside); a run reads the numbers it uses, naming one it refuses."""
    dedup_threshold: float
    dedup_metric: str
    forget_threshold: float
    min_promotion_batch: int
    promotion_min_confidence: float | None
    promotion_scope: str
    promote_sessionless: bool
    extra_promotable_types: frozenset[MemoryType]
    promote_aging_after_seconds: float | None
    def __init__(
        self, dedup_threshold: float = 0.9, dedup_metric: str = "jaccard", forget_threshold: float = 0.05,
        min_promotion_batch: int = 3, promotion_min_confidence: float | None = None, promotion_scope: str = "session",
        promote_sessionless: bool = False, extra_promotable_types: frozenset[MemoryType] = ...,
        promote_aging_after_seconds: float | None = None,
    ) -> None: ...

class ConsolidationPipeline:
    """The pipeline of the "consolidate" operation. One run over a tenant's active records archives near-duplicates (reason "duplicate"), folds large enough or old enough groups of promotable records into summary records (reason "promoted") and archives records whose decayed importance is below the floor (reason "decayed"). Nothing is deleted. A failure ends the run as a failed result; writes made before it stay (the next run starts from the store's state)."""
    def __init__(
        self, read_repo: Any, write_repo: Any, config: ConsolidationConfig | None = None, summarizer: Any = None,
        graph: Any = None,
    ) -> None: ...
    @property
    def name(self) -> Any:
        """The operation: MemoryOperation.CONSOLIDATE."""
    async def execute(self, request: Any) -> Any:
        """Consolidates the request's tenant. Success data: "deduplicated", "promoted", "forgotten" (id lists) and "skipped_needs_review"; an empty tenant fails with TENANT_REQUIRED; any other error fails with its text and type name."""
    async def _dedup(self, records: list[MemoryRecord]) -> list[str]: ...
    def _similarity(self, a: MemoryRecord, b: MemoryRecord) -> float: ...
    @staticmethod
    def _jaccard(a: str, b: str) -> float: ...
    @staticmethod
    def _pick(a: MemoryRecord, b: MemoryRecord) -> tuple[MemoryRecord, MemoryRecord]: ...
    async def _promote(self, records: list[MemoryRecord], tenant: str) -> list[str]: ...
    def _aging_ready(self, group: list[MemoryRecord]) -> bool: ...
    async def _forget(self, records: list[MemoryRecord]) -> list[str]: ...
    async def _archive(self, record: MemoryRecord, reason: str, superseded_by: str | None = None) -> None: ...
