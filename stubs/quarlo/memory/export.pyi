import logging
from typing import Any

from quarlo.memory.feedback import Feedback, FeedbackType
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType

__all__ = ["ExportCriteria", "ExportRow", "MemoryExporter"]

logger: logging.Logger
_FEEDBACK_FETCH_LIMIT: int

class ExportCriteria:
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
    record: MemoryRecord
    feedback: list[Feedback]
    def __init__(self, record: MemoryRecord, feedback: list[Feedback] | None = None) -> None: ...

class MemoryExporter:
    skipped_needs_review: int
    feedback_truncated: bool
    def __init__(self, read_repo: Any, feedback_source: Any = None) -> None: ...
    async def export(self, criteria: ExportCriteria) -> list[ExportRow]: ...
    async def _fetch_feedback(self, tenant: str) -> dict[str, list[Feedback]]: ...
    def _selectable(self, record: MemoryRecord, feedback: list[Feedback], criteria: ExportCriteria) -> bool: ...
