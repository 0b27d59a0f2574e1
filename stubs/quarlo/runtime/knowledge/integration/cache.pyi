"""KnowledgeCacheIntegration: a knowledge facade over a cache provider."""
from typing import Any

from quarlo.events.base import Event

class KnowledgeCacheIntegration:
    """Policy-scoped keys, reads announced as "cache.hit" events, writes with the policy's
    time-to-live, and invalidation of a source's or chunk's entries (also on the emitter's
    "knowledge.source.invalidated" and "knowledge.chunk.invalidated" events)."""
    def __init__(self, cache_provider: Any, cache_policy: Any | None = None, event_emitter: Any | None = None) -> None: ...
    @property
    def _provider(self) -> Any: ...
    @property
    def _policy(self) -> Any: ...
    @property
    def _emitter(self) -> Any: ...
    def make_key(self, *parts: str) -> str:
        """The policy-scoped key of the parts (CacheKeyGenerator.make_key)."""
    async def get(self, key: str) -> Any:
        """The stored value, or None; a hit is announced as "cache.hit" on the emitter first."""
    async def set(self, key: str, value: Any, ttl: float | None = None) -> None:
        """Stores the value with `ttl`, or the policy's ttl when None."""
    async def delete(self, key: str) -> None:
        """Deletes the entry."""
    async def invalidate_source(self, source_id: str, *, tenant: str | None = None) -> None:
        """Deletes the entries under the source's policy-scoped prefix, then its metadata entry."""
    async def invalidate_chunk(self, chunk_id: str, *, tenant: str | None = None) -> None:
        """Deletes the chunk's content entry."""
    async def _on_invalidate_source(self, event: Event) -> None: ...
    async def _on_invalidate_chunk(self, event: Event) -> None: ...

__all__ = ["KnowledgeCacheIntegration"]
