from collections.abc import Mapping
from datetime import datetime
from typing import Any

from quarlo.memory.types import LifecycleState as LifecycleState, MemoryType as MemoryType

__all__ = ["MemoryRecord"]


class MemoryRecord:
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
    def is_expired(self, /) -> bool: ...
    def to_dict(self, /) -> dict[str, Any]: ...
    @classmethod
    def from_dict(cls, data: Mapping[str, Any]) -> MemoryRecord: ...
