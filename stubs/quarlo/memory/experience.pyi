"""Lessons from earlier runs kept as reflection memories."""
import enum
from typing import Any, ClassVar

from quarlo.memory.record import MemoryRecord

__all__ = ["ExperienceCategory", "ExperienceLog"]

class ExperienceCategory(enum.StrEnum):
    """The kind of lesson an experience record holds."""
    GROUNDING_FAILURE = "grounding_failure"
    CITATION_ERROR = "citation_error"
    REFUSAL = "refusal"
    TOOL_ERROR = "tool_error"
    VALIDATION_ERROR = "validation_error"
    PLANNING_ERROR = "planning_error"
    SUCCESS = "success"
    OTHER = "other"

class ExperienceLog:
    """Records lessons as reflection memories (source type SOURCE_TYPE) through a memory runtime's store and recalls them through its search, keeping only the records the log wrote (optionally of one category)."""
    SOURCE_TYPE: ClassVar[str]
    def __init__(self, runtime: Any) -> None: ...
    async def record(
        self, lesson: str, category: ExperienceCategory, tenant: str, *, query: str = "", outcome: str = "",
        session_id: str | None = None, user_id: str = "", derived_from: list[str] | None = None,
        source_reliability: float | None = None,
    ) -> str:
        """Stores a lesson and returns its id ("exp_" and 12 hex digits). ValueError for a string derived_from or a source_reliability that is not a number in [0.0, 1.0]; RuntimeError when the store fails."""
    async def recall(
        self, query: str, tenant: str, limit: int = 3, category: ExperienceCategory | None = None
    ) -> list[MemoryRecord]:
        """At most `limit` experience records for the query, in rank order; empty when the search fails."""
