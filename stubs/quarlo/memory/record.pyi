"""The memory record: one stored piece of text with its type, tenant, scores and lifecycle."""
from collections.abc import Mapping
from datetime import datetime
from typing import Any

from quarlo.memory.types import LifecycleState as LifecycleState, MemoryType as MemoryType

__all__ = ["MemoryRecord"]


class MemoryRecord:
    """A memory record (35 fields). Construction converts nothing and checks one thing: a ttl of NaN, which no elapsed time exceeds, is a ValueError; date-times may be naive or zone-aware and keep their kind through to_dict/from_dict."""
    id: str
    content: str
    memory_type: MemoryType
    tenant: str
    version: int
    metadata: dict[str, Any]
    created_at: datetime
    updated_at: datetime
    category: str
    tags: list[str]
    user_id: str
    session_id: str | None
    source_id: str
    source_type: str
    source_reliability: float
    is_confirmed: bool
    is_disputed: bool
    related_to: list[str]
    derived_from: list[str]
    contradicts: list[str]
    supports: list[str]
    importance_score: float
    confidence_score: float
    quality_score: float
    embedding: list[float] | None
    ttl: int | None
    lifecycle: LifecycleState
    previous_version: str | None
    accessed_at: datetime | None
    expires_at: datetime | None
    archived_at: datetime | None
    deleted_at: datetime | None
    needs_review: bool
    is_archived: bool
    is_deleted: bool
    def __init__(
        self,
        id: str,
        content: str,
        memory_type: MemoryType,
        tenant: str,
        version: int,
        metadata: dict[str, Any],
        created_at: datetime,
        updated_at: datetime,
        category: str = "",
        tags: list[str] = ...,
        user_id: str = "",
        session_id: str | None = None,
        source_id: str = "",
        source_type: str = "",
        source_reliability: float = 0.5,
        is_confirmed: bool = False,
        is_disputed: bool = False,
        related_to: list[str] = ...,
        derived_from: list[str] = ...,
        contradicts: list[str] = ...,
        supports: list[str] = ...,
        importance_score: float = 0.0,
        confidence_score: float = 0.0,
        quality_score: float = 0.0,
        embedding: list[float] | None = None,
        ttl: int | None = None,
        lifecycle: LifecycleState = ...,
        previous_version: str | None = None,
        accessed_at: datetime | None = None,
        expires_at: datetime | None = None,
        archived_at: datetime | None = None,
        deleted_at: datetime | None = None,
        needs_review: bool = False,
        is_archived: bool = False,
        is_deleted: bool = False,
    ) -> None: ...
    def is_expired(self, /) -> bool:
        """True when `ttl` is set and more than `ttl` seconds have passed since `created_at` (by the local wall clock). `expires_at` and the lifecycle play no part."""
    def to_dict(self, /) -> dict[str, Any]:
        """The dictionary form: 35 entries keyed by field name in field order; enumerations as their value texts, date-times as ISO-8601 text, lists and dictionaries the record's own."""
    @classmethod
    def from_dict(cls, data: Mapping[str, Any]) -> MemoryRecord:
        """Builds a record from its dictionary form. Requires id, content, memory_type, created_at and updated_at (KeyError for the first one missing); fills absent keys with defaults, takes present values unchanged, converts only the enumerations and date-times, and ignores other keys."""
