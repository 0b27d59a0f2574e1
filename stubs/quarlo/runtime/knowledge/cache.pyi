"""Knowledge cache keys (KnowledgeCacheKeys) and their invalidation after writes
(KnowledgeCacheInvalidator)."""
from typing import Any

class KnowledgeCacheKeys:
    """Static builders of the knowledge cache keys: "kr:query:", "kr:embed:",
    "kr:source:" and "kr:chunk:"."""
    @staticmethod
    def query_result(query: str, sources: list[str] | None, strategy: str, tenant: str | None = None) -> str:
        """"kr:query:" + sha256(tenant) + ":" + sha256(scoped identity): 138 characters. TypeError for sources that are a str or bytes rather than a list."""
    @staticmethod
    def query_namespace_prefix(tenant: str | None = None) -> str:
        """"kr:query:" + sha256(resolved tenant) + ":": the prefix of the tenant's query keys."""
    @staticmethod
    def embedding(text: str, model: str) -> str:
        """"kr:embed:" + sha256(model-scoped text)."""
    @staticmethod
    def source_metadata(source_id: str, *, tenant: str | None = None) -> str:
        """"kr:source:" + the scoped source id."""
    @staticmethod
    def chunk_content(chunk_id: str, *, tenant: str | None = None) -> str:
        """"kr:chunk:" + the scoped chunk id."""

class KnowledgeCacheInvalidator:
    """Drops cached knowledge after writes: the written source's or chunk's entry, then every
    cached query result of the tenant."""
    def __init__(self, cache_provider: Any) -> None: ...
    @property
    def _cache(self) -> Any: ...
    async def on_ingest(self, source_id: str, *, tenant: str | None = None) -> None:
        """Deletes the source's metadata entry, then the tenant's query results."""
    async def on_reindex(self, source_id: str, *, tenant: str | None = None) -> None:
        """Deletes the source's metadata entry, then the tenant's query results."""
    async def on_update(self, chunk_id: str, *, tenant: str | None = None) -> None:
        """Deletes the chunk's content entry, then the tenant's query results."""
    async def on_delete(self, chunk_id: str, *, tenant: str | None = None) -> None:
        """Deletes the chunk's content entry, then the tenant's query results."""
    async def _drop_namespace_queries(self, tenant: str | None) -> None: ...

__all__ = ["KnowledgeCacheInvalidator", "KnowledgeCacheKeys"]
