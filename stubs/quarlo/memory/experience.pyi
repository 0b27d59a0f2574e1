import enum
from typing import Any, ClassVar

from quarlo.memory.record import MemoryRecord

__all__ = ["ExperienceCategory", "ExperienceLog"]

class ExperienceCategory(enum.StrEnum):
    GROUNDING_FAILURE = "grounding_failure"
    CITATION_ERROR = "citation_error"
    REFUSAL = "refusal"
    TOOL_ERROR = "tool_error"
    VALIDATION_ERROR = "validation_error"
    PLANNING_ERROR = "planning_error"
    SUCCESS = "success"
    OTHER = "other"

class ExperienceLog:
    SOURCE_TYPE: ClassVar[str]
    def __init__(self, runtime: Any) -> None: ...
    async def record(
        self, lesson: str, category: ExperienceCategory, tenant: str, *, query: str = "", outcome: str = "",
        session_id: str | None = None, user_id: str = "", derived_from: list[str] | None = None,
        source_reliability: float | None = None,
    ) -> str: ...
    async def recall(
        self, query: str, tenant: str, limit: int = 3, category: ExperienceCategory | None = None
    ) -> list[MemoryRecord]: ...
