"""The store pipeline of memory records."""
import logging
from typing import Any

from quarlo.memory.pipeline.registry import MemoryOperation, MemoryPipeline
from quarlo.memory.pipeline.requests import StoreRequest
from quarlo.memory.pipeline.results import PipelineResult
from quarlo.memory.record import MemoryRecord
from quarlo.memory.repositories import MemoryReadRepository, MemoryWriteRepository
from quarlo.memory.tenant import MemoryAccessPolicy

logger: logging.Logger
_WARNED_PROFILE_TTL: set[str]
_WARNED_UNFITTED: set[str]
_WARNED_DEGENERATE: set[str]

class StorePipeline(MemoryPipeline):
    """Stores one new record: lifecycle "created", PII masked, held against the caller's tenant and the tenant's quota, validated, access-checked against a stored record of the same id, scored, classified, trust-gated, embedded, checked for contradictions, written and linked in the memory graph. Failures come back as failed results. Without a context it runs as a system operation (no tenant or access check)."""

    def __init__(self, write_repo: MemoryWriteRepository, intelligence: Any, pii: Any = None, quota_enforcer: Any = None,
                 graph: Any = None, default_max_records: int | None = None,
                 read_repo: MemoryReadRepository | None = None, contradiction_detection: bool = False,
                 trust_thresholds: dict[str, float] | None = None, embedder: Any = None,
                 access_policy: MemoryAccessPolicy | None = None) -> None: ...
    @property
    def name(self) -> MemoryOperation:
        """MemoryOperation.STORE"""
    @property
    def trust_gate_armed(self) -> bool:
        """Whether the trust thresholds hold a "flag" or "quarantine" value."""
    async def execute(self, request: StoreRequest) -> PipelineResult[MemoryRecord]:
        """Stores the record of a StoreRequest and answers PipelineResult.ok(record, version=...), or a failed result naming the error."""

__all__ = ["StorePipeline"]
