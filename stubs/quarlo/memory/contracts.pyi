"""Shared records of memory adapters and memory search."""
import enum
from datetime import datetime
from typing import Any, ClassVar, Generic, TypeVar

from quarlo.memory.types import MemoryType as MemoryType

__all__ = ["MemoryCapabilities", "MemoryClassification", "MemoryContradiction", "MemoryItem", "MemoryRelationship",
           "MemoryScope", "MemoryScores", "MemorySearchQuery", "MemoryType", "PaginatedResult", "StorageTier"]

_T = TypeVar("_T")

class MemoryRelationship(enum.StrEnum):
    """The kinds of link between two memories."""
    RELATED_TO = "related_to"
    DERIVED_FROM = "derived_from"
    CONTRADICTS = "contradicts"
    SUPPORTS = "supports"
    SUMMARIZES = "summarizes"
    REPLACES = "replaces"
    EXTENDS = "extends"

class StorageTier(enum.StrEnum):
    """Storage tiers."""
    HOT = "hot"
    WARM = "warm"
    COLD = "cold"
    FROZEN = "frozen"

class MemoryItem:
    """The memory adapter layer's own record (33 fields)."""
    id: str
    content: str
    memory_type: MemoryType
    category: str
    tags: list[str]
    tenant_id: str
    user_id: str
    session_id: str | None
    source_id: str
    source_type: str
    source_reliability: float
    importance_score: float
    confidence_score: float
    quality_score: float
    version: int
    previous_version: str | None
    related_to: list[str]
    derived_from: list[str]
    contradicts: list[str]
    supports: list[str]
    embedding: list[float] | None
    metadata: dict[str, Any]
    created_at: datetime
    updated_at: datetime
    accessed_at: datetime | None
    expires_at: datetime | None
    archived_at: datetime | None
    deleted_at: datetime | None
    is_confirmed: bool
    is_disputed: bool
    needs_review: bool
    is_archived: bool
    is_deleted: bool
    def __init__(
        self, id: str, content: str, memory_type: MemoryType, category: str, tags: list[str], tenant_id: str,
        user_id: str, session_id: str | None, source_id: str, source_type: str, source_reliability: float,
        importance_score: float, confidence_score: float, quality_score: float, version: int,
        previous_version: str | None, related_to: list[str], derived_from: list[str], contradicts: list[str],
        supports: list[str], embedding: list[float] | None, metadata: dict[str, Any], created_at: datetime,
        updated_at: datetime, accessed_at: datetime | None = None, expires_at: datetime | None = None,
        archived_at: datetime | None = None, deleted_at: datetime | None = None, is_confirmed: bool = False,
        is_disputed: bool = False, needs_review: bool = False, is_archived: bool = False, is_deleted: bool = False,
    ) -> None: ...

class MemoryScope:
    """The tenant, user, session and limits an adapter call runs for."""
    tenant_id: str
    user_id: str | None
    session_id: str | None
    organization_id: str | None
    permissions: list[str]
    max_memories: int | None
    max_storage_bytes: int | None
    def __init__(
        self, tenant_id: str, user_id: str | None = None, session_id: str | None = None,
        organization_id: str | None = None, permissions: list[str] = ..., max_memories: int | None = None,
        max_storage_bytes: int | None = None,
    ) -> None: ...

class MemoryCapabilities:
    """What an adapter supports; a fresh record claims store, retrieve, delete."""
    supports_store: bool
    supports_retrieve: bool
    supports_delete: bool
    supports_text_search: bool
    supports_vector_search: bool
    supports_graph: bool
    supports_batch: bool
    supports_pagination: bool
    supports_streaming: bool
    supports_ttl: bool
    supports_archival: bool
    supports_versioning: bool
    supports_embedding: bool
    supports_classification: bool
    supports_scoping: bool
    supports_isolation: bool
    def __init__(
        self, supports_store: bool = True, supports_retrieve: bool = True, supports_delete: bool = True,
        supports_text_search: bool = False, supports_vector_search: bool = False, supports_graph: bool = False,
        supports_batch: bool = False, supports_pagination: bool = False, supports_streaming: bool = False,
        supports_ttl: bool = False, supports_archival: bool = False, supports_versioning: bool = False,
        supports_embedding: bool = False, supports_classification: bool = False, supports_scoping: bool = False,
        supports_isolation: bool = False,
    ) -> None: ...

class MemorySearchQuery:
    """A memory search query. Only sort_by='relevance' and sort_order='desc' are accepted (ValueError otherwise): results come in relevance order."""
    _SORT_SUPPORTED: ClassVar[dict[str, str]]
    text: str | None
    embedding: list[float] | None
    memory_type: MemoryType | None
    category: str | None
    tags: list[str] | None
    min_importance: float | None
    min_confidence: float | None
    min_quality: float | None
    min_score: float | None
    graph_depth: int | None
    verified_only: bool
    exclude_inferred: bool
    created_after: datetime | None
    created_before: datetime | None
    limit: int | None
    cursor: str | None
    sort_by: str
    sort_order: str
    def __init__(
        self, text: str | None = None, embedding: list[float] | None = None, memory_type: MemoryType | None = None,
        category: str | None = None, tags: list[str] | None = None, min_importance: float | None = None,
        min_confidence: float | None = None, min_quality: float | None = None, min_score: float | None = None,
        graph_depth: int | None = None, verified_only: bool = False, exclude_inferred: bool = False,
        created_after: datetime | None = None, created_before: datetime | None = None, limit: int | None = 10,
        cursor: str | None = None, sort_by: str = "relevance", sort_order: str = "desc",
    ) -> None: ...

class PaginatedResult(Generic[_T]):
    """One page of results: items, continuation cursor, has_more, total."""
    items: list[_T]
    cursor: str | None
    has_more: bool
    total: int | None
    def __init__(self, items: list[_T], cursor: str | None, has_more: bool, total: int | None) -> None: ...

class MemoryScores:
    """Importance, confidence and quality of a memory."""
    importance: float
    confidence: float
    quality: float
    def __init__(self, importance: float, confidence: float, quality: float) -> None: ...

class MemoryClassification:
    """The type, category and tags given to a memory."""
    memory_type: MemoryType
    category: str
    tags: list[str]
    def __init__(self, memory_type: MemoryType, category: str, tags: list[str]) -> None: ...

class MemoryContradiction:
    """A detected conflict between memories."""
    memory_id: str
    contradicts: list[str]
    conflict_score: float
    reason: str
    def __init__(self, memory_id: str, contradicts: list[str], conflict_score: float, reason: str) -> None: ...
