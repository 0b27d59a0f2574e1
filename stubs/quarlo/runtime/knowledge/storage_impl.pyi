"""In-process knowledge stores: InMemoryMetadataStore, InMemoryVectorStore, InMemoryContentStore and
InMemoryBinaryStore, each keeping one bucket per tenant namespace (None: the default namespace) for the
life of the object. Called without a tenant they act on the default namespace."""
from types import MappingProxyType
from typing import Any

from quarlo.runtime.knowledge.bm25_index import BM25Index
from quarlo.runtime.knowledge.storage import BinaryStore, ContentStore, MetadataStore, VectorStore

_EMPTY: MappingProxyType[str, Any]

class InMemoryMetadataStore(MetadataStore):
    """Source records (any values) per tenant under string keys, held as given. Lives as long as the object."""
    def __init__(self) -> None: ...
    @property
    def _buckets(self) -> dict[str, dict[str, Any]]: ...
    def _bucket(self, tenant: str | None) -> dict[str, Any] | MappingProxyType[str, Any]: ...
    def _existing_bucket(self, tenant: str | None) -> dict[str, Any] | None: ...
    def _writable_bucket(self, tenant: str | None) -> dict[str, Any]: ...
    async def store(self, key: str, value: Any, metadata: Any = None, *, tenant: str | None = None) -> None:
        """Files `value` under `key` in the tenant's bucket (replacing an earlier value in its place). `metadata` is ignored."""
    async def get(self, key: str, *, tenant: str | None = None) -> Any:
        """The value stored under `key` in the tenant's namespace, or None."""
    async def delete(self, key: str, *, tenant: str | None = None) -> bool:
        """Removes `key` from the tenant's bucket; True when it was there."""
    async def all(self, *, tenant: str | None = None) -> list[Any]:
        """A new list of the tenant's values, in the order their keys were first stored."""

class InMemoryBinaryStore(BinaryStore):
    """Byte strings per tenant under string keys; a mutable buffer is copied to bytes when stored."""
    def __init__(self) -> None: ...
    @property
    def _buckets(self) -> dict[str, dict[str, Any]]: ...
    def _bucket(self, tenant: str | None) -> dict[str, Any] | MappingProxyType[str, Any]: ...
    def _existing_bucket(self, tenant: str | None) -> dict[str, Any] | None: ...
    def _writable_bucket(self, tenant: str | None) -> dict[str, Any]: ...
    async def store(self, key: str, value: Any, metadata: Any = None, *, tenant: str | None = None) -> None:
        """Files `value` under `key` in the tenant's bucket; a bytearray (or writable memoryview) is kept as a bytes copy, anything else unchanged. `metadata` is ignored."""
    async def get(self, key: str, *, tenant: str | None = None) -> Any:
        """The value stored under `key` in the tenant's namespace, or None."""
    async def delete(self, key: str, *, tenant: str | None = None) -> bool:
        """Removes `key` from the tenant's bucket; True when it was there."""
    async def all(self, *, tenant: str | None = None) -> list[Any]:
        """A new list of the tenant's values, in the order their keys were first stored."""

class InMemoryVectorStore(VectorStore):
    """Vectors with their metadata per tenant, searched exhaustively by cosine similarity (optionally restricted by a metadata filter). Lives as long as the object."""
    def __init__(self) -> None: ...
    @property
    def _buckets(self) -> dict[str, dict[str, tuple[list[float], Any]]]: ...
    def _bucket(self, tenant: str | None) -> dict[str, tuple[list[float], Any]] | MappingProxyType[str, Any]: ...
    def _existing_bucket(self, tenant: str | None) -> dict[str, tuple[list[float], Any]] | None: ...
    def _writable_bucket(self, tenant: str | None) -> dict[str, tuple[list[float], Any]]: ...
    async def store(self, key: str, value: Any, metadata: Any = None, *, tenant: str | None = None) -> None:
        """With `metadata`: files the vector `value` and `metadata` under `key`. Without: replaces only the metadata of an existing key by `value`, or files `value` as the metadata of a new key with an empty vector. A vector holding NaN or an infinity, or whose norm overflows a double, is refused (ValueError naming `value`), and nothing is filed."""
    async def get(self, key: str, *, tenant: str | None = None) -> Any:
        """The metadata stored under `key` (never the vector), or None."""
    async def delete(self, key: str, *, tenant: str | None = None) -> bool:
        """Removes `key`'s entry; True when it was there."""
    async def all(self, *, tenant: str | None = None) -> list[Any]:
        """A new list of the metadata of the tenant's entries, in bucket order."""
    async def search(self, embedding: list[float], top_k: int, filters: dict[str, Any] | None = None, *,
                     tenant: str | None = None) -> list[tuple[str, float]]:
        """(key, cosine similarity) pairs, best first (equal scores in bucket order), cut like `[:top_k]`. Entries whose metadata does not match `filters` and empty or zero vectors are skipped; an empty or all-zero query gives [], as on the memory stores. A query holding NaN or an infinity, or whose norm overflows a double, is refused (ValueError naming `embedding`). The dot product runs over the shorter of the two vectors."""

class InMemoryContentStore(ContentStore):
    """Values per tenant under string keys, with a per-tenant BM25 index kept in step: every stored KnowledgeChunk that is neither soft-deleted (metadata "is_deleted") nor a parent (metadata "is_parent") is indexed under its key. Also a plain case-insensitive substring search over everything stored."""
    def __init__(self) -> None: ...
    @property
    def _buckets(self) -> dict[str, dict[str, Any]]: ...
    @property
    def _indexes(self) -> dict[str, BM25Index]: ...
    @property
    def _empty_index(self) -> BM25Index: ...
    @property
    def bm25_index(self) -> BM25Index:
        """The default tenant's BM25Index."""
    def _bucket(self, tenant: str | None) -> dict[str, Any] | MappingProxyType[str, Any]: ...
    def _existing_bucket(self, tenant: str | None) -> dict[str, Any] | None: ...
    def _writable_bucket(self, tenant: str | None) -> dict[str, Any]: ...
    def _writable_index(self, tenant: str | None) -> BM25Index: ...
    def _reindex(self, key: str, value: Any, tenant: str | None) -> None: ...
    def bm25_index_for(self, tenant: str | None = None) -> BM25Index:
        """The tenant's BM25Index, or one shared empty index when the tenant has never stored anything."""
    async def store(self, key: str, value: Any, metadata: Any = None, *, tenant: str | None = None) -> None:
        """Files `value` under `key` and updates the tenant's index. `metadata` is ignored."""
    async def get(self, key: str, *, tenant: str | None = None) -> Any:
        """The value under `key`, or None."""
    async def delete(self, key: str, *, tenant: str | None = None) -> bool:
        """Removes `key` and its index entry (with its ordinal); True when it was there."""
    async def all(self, *, tenant: str | None = None) -> list[Any]:
        """A new list of the tenant's values, in bucket order."""
    async def search_text(self, query: str, top_k: int, *, tenant: str | None = None) -> list[tuple[str, float]]:
        """(key, occurrences) pairs for the case-insensitive substring `query`, most first (equal counts in bucket order), cut like `[:top_k]`. Strings, mapping values and `content` fields are searched; nothing is skipped."""

__all__ = ["InMemoryMetadataStore", "InMemoryVectorStore", "InMemoryContentStore", "InMemoryBinaryStore"]
