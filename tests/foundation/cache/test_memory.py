"""The cache interface and the in-memory cache."""
import asyncio
import gc
import inspect
import time
import weakref

import pytest

from quarlo.foundation.cache import CacheEntry, CacheProvider, MemoryCache


def test_provider_is_abstract_with_default_delete_prefix():
    with pytest.raises(TypeError):
        CacheProvider()
    for name in ("get", "set", "delete", "exists", "clear", "delete_prefix"):
        assert inspect.iscoroutinefunction(getattr(CacheProvider, name))
    assert list(inspect.signature(CacheProvider.set).parameters) == ["self", "key", "value", "ttl"]
    for name in ("get", "set", "delete", "exists", "clear", "delete_prefix", "size"):
        assert inspect.iscoroutinefunction(getattr(MemoryCache, name))
    assert list(inspect.signature(MemoryCache.set).parameters) == ["self", "key", "value", "ttl"]

    class Partial(CacheProvider):
        async def get(self, key):
            return None

    with pytest.raises(TypeError):
        Partial()


async def test_default_delete_prefix_names_the_class():
    class DictCache(CacheProvider):
        def __init__(self):
            self.d = {}

        async def get(self, key):
            return self.d.get(key)

        async def set(self, key, value, ttl=None):
            self.d[key] = value

        async def delete(self, key):
            return self.d.pop(key, None) is not None

        async def exists(self, key):
            return key in self.d

        async def clear(self):
            self.d.clear()

    c = DictCache()
    await c.set("k", 1)
    assert await c.get("k") == 1
    with pytest.raises(NotImplementedError) as info:
        await c.delete_prefix("k")
    assert str(info.value) == (
        "DictCache cannot delete by prefix; scoped cache invalidation needs it. "
        "Implement delete_prefix, or use a provider that supports it."
    )


async def test_memory_cache_basics():
    c = MemoryCache()
    assert isinstance(c, CacheProvider) and issubclass(MemoryCache, CacheProvider)
    assert (c.max_size, c.default_ttl) == (1000, 300.0)
    assert await c.size() == 0 and await c.get("x") is None
    assert await c.exists("x") is False and await c.delete("x") is False and await c.delete_prefix("") == 0
    value = {"big": [1, 2, 3]}
    await c.set("k", value)
    assert await c.get("k") is value  # the very object, no copy
    assert await c.exists("k") and await c.size() == 1
    assert await c.delete("k") and await c.size() == 0
    await c.set("n", None)
    assert await c.get("n") is None and c._cache["n"].access_count == 1
    await c.clear()
    assert await c.size() == 0


@pytest.mark.parametrize("ttl, stored", [(None, 300.0), (0, 300.0), (0.0, 300.0), (12.5, 12.5), (-1.0, -1.0)])
async def test_ttl_selection(ttl, stored):
    c = MemoryCache()
    await c.set("k", 1, ttl)
    assert c._cache["k"].ttl == stored
    c2 = MemoryCache(default_ttl=7.0)
    await c2.set("k", 1, ttl=ttl)
    assert c2._cache["k"].ttl == (7.0 if stored == 300.0 else stored)


async def test_negative_ttl_is_expired_at_once():
    c = MemoryCache()
    await c.set("k", 1, ttl=-1.0)
    assert await c.exists("k") is False
    assert await c.size() == 1  # exists removes nothing
    assert await c.get("k") is None
    assert await c.size() == 0  # get removed it
    await c.set("j", 1, ttl=-1.0)
    assert await c.delete("j") is True


async def test_expiry_counts_from_last_set_not_from_reads():
    c = MemoryCache()
    await c.set("k", "v", ttl=0.15)
    for _ in range(3):
        await asyncio.sleep(0.04)
        assert await c.get("k") == "v"
    await asyncio.sleep(0.1)
    assert await c.get("k") is None


async def test_lru_eviction_order():
    c = MemoryCache(max_size=2)
    await c.set("a", 1)
    await c.set("b", 2)
    await c.get("a")
    await c.set("c", 3)
    assert list(c._cache) == ["a", "c"]
    await c.set("d", 4)
    assert list(c._cache) == ["c", "d"]


async def test_exists_does_not_protect_and_replacement_evicts_nothing():
    c = MemoryCache(max_size=2)
    await c.set("a", 1)
    await c.set("b", 2)
    assert await c.exists("a")
    await c.set("c", 3)
    assert list(c._cache) == ["b", "c"]
    await c.get("b")
    await c.set("b", 9)
    entry = c._cache["b"]
    assert list(c._cache) == ["c", "b"] and entry.access_count == 0 and entry.value == 9


async def test_full_table_evicts_expired_or_live_lru():
    c = MemoryCache(max_size=2)
    await c.set("old", 1, ttl=-1)
    await c.set("live", 2)
    await c.set("new", 3)
    assert list(c._cache) == ["live", "new"]


@pytest.mark.parametrize("max_size", [0, -3])
async def test_non_positive_max_size_keeps_newest(max_size):
    c = MemoryCache(max_size=max_size)
    for k in "abc":
        await c.set(k, k)
    assert list(c._cache) == ["c"]


async def test_lowered_max_size_keeps_count():
    c = MemoryCache(max_size=3)
    for k in "abc":
        await c.set(k, k)
    c.max_size = 1
    await c.set("d", "d")
    assert await c.size() == 3 and list(c._cache) == ["b", "c", "d"]


async def test_delete_prefix():
    c = MemoryCache()
    await c.set("kr:query:a:1", 1)
    await c.set("kr:query:a:2", 2, ttl=-1)
    await c.set("kr:embed:x", 3)
    await c.set("KR:query:a:3", 4)
    assert await c.delete_prefix("kr:query:a:") == 2
    assert await c.delete_prefix("nothing") == 0
    assert await c.delete_prefix("") == 2 and await c.size() == 0


def test_internal_helpers_and_entry_record():
    c = MemoryCache()
    now = time.monotonic()
    assert c._is_expired(CacheEntry("v", now - 10, 5.0))
    assert not c._is_expired(CacheEntry("v", now, 5.0))
    assert CacheEntry("v", 1.0, 2.0).access_count == 0
    c._evict_lru()  # empty: nothing happens


async def test_values_in_a_cycle_with_the_cache_are_collected():
    class Holder:
        pass

    c = MemoryCache()
    h = Holder()
    h.cache = c
    await c.set("h", h)
    ref = weakref.ref(h)
    del c, h
    gc.collect()
    assert ref() is None


async def test_bad_key_type_names_the_type():
    with pytest.raises(TypeError, match="int"):
        await MemoryCache().get(1)


@pytest.mark.parametrize("key", ["lone \ud800 surrogate", "\udfff", "\ud83d\ude00 halves"])
async def test_keys_with_lone_surrogates(key):
    cache = MemoryCache()
    await cache.set(key, 1)
    await cache.set(key + "x", 2)
    assert await cache.get(key) == 1 and await cache.exists(key + "x")
    assert await cache.delete_prefix(key) == 2 and await cache.get(key) is None
