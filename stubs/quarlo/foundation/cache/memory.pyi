from typing import Any, Optional

from quarlo.foundation.cache.provider import CacheProvider

class CacheEntry:
    """One cached value with its creation time, time-to-live and hit count."""
    value: Any
    created_at: float
    ttl: float
    access_count: int
    def __init__(self, value: Any, created_at: float, ttl: float, access_count: int = 0) -> None: ...

class MemoryCache(CacheProvider):
    """The in-process cache: a time-to-live per entry (checked when read) and least-recently-used eviction at `max_size` entries. A negative time-to-live has passed at once, inf never passes; NaN is refused (ValueError)."""
    max_size: int
    default_ttl: float
    def __init__(self, max_size: int = 1000, default_ttl: float = 300.0) -> None: ...
    async def get(self, key: str) -> Any:
        """The value stored under `key`, or None when it is absent or expired (an expired entry is removed)."""
    async def set(self, key: str, value: Any, ttl: Optional[float] = None) -> None:
        """Stores `value` itself under `key`, for `ttl` seconds (None or 0: the default time-to-live; a negative one has already passed; NaN: ValueError)."""
    async def delete(self, key: str) -> bool:
        """Removes `key`, expired or not; True when an entry was removed."""
    async def exists(self, key: str) -> bool:
        """True when a live entry is stored under `key`; changes nothing."""
    async def clear(self) -> None:
        """Removes every entry."""
    async def delete_prefix(self, prefix: str) -> int:
        """Removes every key that starts with `prefix` (expired ones too) and returns how many."""
    async def size(self) -> int:
        """The number of entries stored, expired ones included."""

__all__ = ["CacheEntry", "MemoryCache"]
