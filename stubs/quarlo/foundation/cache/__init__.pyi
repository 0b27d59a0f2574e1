"""Caches: the CacheProvider interface, the in-memory cache, policies and key layouts."""
from quarlo.foundation.cache.keys import CacheKeyGenerator as CacheKeyGenerator
from quarlo.foundation.cache.memory import CacheEntry as CacheEntry, MemoryCache as MemoryCache
from quarlo.foundation.cache.policy import CachePolicy as CachePolicy, CacheScope as CacheScope
from quarlo.foundation.cache.provider import CacheProvider as CacheProvider

__all__ = ["CacheKeyGenerator", "CachePolicy", "CacheProvider", "CacheScope", "CacheEntry", "MemoryCache"]
