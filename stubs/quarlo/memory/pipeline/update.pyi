"""The update pipeline of memory records."""
from typing import Any

from quarlo.memory.pipeline.registry import MemoryOperation, MemoryPipeline
from quarlo.memory.pipeline.requests import UpdateRequest
from quarlo.memory.pipeline.results import PipelineResult
from quarlo.memory.record import MemoryRecord
from quarlo.memory.repositories import MemoryReadRepository, MemoryWriteRepository
from quarlo.memory.tenant import MemoryAccessPolicy

class UpdatePipeline(MemoryPipeline):
    """Replaces a stored record: lifecycle "updated", PII masked, validated, held against the caller's tenant, the stored record's access and `expected_version` checked, scored, classified, trust-gated, re-embedded when its content changed; the superseded version is kept as an archived snapshot "<id>@v<version>". The pipeline never raises `version`: the caller sets the new record's version (usually expected_version + 1); a stored version other than `expected_version` fails with MemoryConflictError. Replacing a stored record needs the request's context (its access is checked); without one only a record not stored yet is written. Failures come back as failed results."""

    def __init__(self, write_repo: MemoryWriteRepository, read_repo: MemoryReadRepository, intelligence: Any,
                 pii: Any = None, access_policy: MemoryAccessPolicy | None = None,
                 trust_thresholds: dict[str, float] | None = None, embedder: Any = None) -> None: ...
    @property
    def name(self) -> MemoryOperation:
        """MemoryOperation.UPDATE"""
    async def execute(self, request: UpdateRequest) -> PipelineResult[MemoryRecord]:
        """Replaces the record of an UpdateRequest and answers PipelineResult.ok(record, version=...), or a failed result naming the error."""

__all__ = ["UpdatePipeline"]
