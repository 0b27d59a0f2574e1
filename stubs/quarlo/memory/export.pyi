"""Selecting a tenant's memory records with their feedback for export."""
import logging
from typing import Any

from quarlo.memory.feedback import Feedback, FeedbackType
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType

__all__ = ["ExportCriteria", "ExportRow", "MemoryExporter"]

logger: logging.Logger
_FEEDBACK_FETCH_LIMIT: int

class ExportCriteria:
    """What an export selects: the tenant, optional types, verified-only, inferred exclusion, inclusive floors on confidence, importance and quality, wanted and excluded feedback types, and a row limit."""
    tenant: str
    memory_types: list[MemoryType] | None
    verified_only: bool
    exclude_inferred: bool
    min_confidence: float | None
    min_importance: float | None
    min_quality: float | None
    feedback_types: list[FeedbackType] | None
    exclude_feedback_types: tuple[FeedbackType, ...]
    limit: int | None
    def __init__(
        self, tenant: str, memory_types: list[MemoryType] | None = None, verified_only: bool = False,
        exclude_inferred: bool = True, min_confidence: float | None = None, min_importance: float | None = None,
        min_quality: float | None = None, feedback_types: list[FeedbackType] | None = None,
        exclude_feedback_types: tuple[FeedbackType, ...] = ..., limit: int | None = None,
    ) -> None: ...

class ExportRow:
    """One exported record with its feedback rows."""
    record: MemoryRecord
    feedback: list[Feedback]
    def __init__(self, record: MemoryRecord, feedback: list[Feedback] | None = None) -> None: ...

class MemoryExporter:
    """Selects a tenant's records with their feedback for export; writes nothing. Deleted, archived, review-flagged and quarantined records and other tenants' records are never exported. `skipped_needs_review` counts the review-flagged records the last export left out; `feedback_truncated` tells whether the last feedback fetch hit its ceiling."""
    skipped_needs_review: int
    feedback_truncated: bool
    def __init__(self, read_repo: Any, feedback_source: Any = None) -> None: ...
    async def export(self, criteria: ExportCriteria) -> list[ExportRow]:
        """The ExportRow of every selected record, in repository order, at most criteria.limit."""
    async def _fetch_feedback(self, tenant: str) -> dict[str, list[Feedback]]: ...
    def _selectable(self, record: MemoryRecord, feedback: list[Feedback], criteria: ExportCriteria) -> bool: ...
