"""The RAG result cache: keys byte for byte against CPython's json and hashlib, hits, misses and failures."""
import hashlib
import json
import logging

import pytest

from quarlo.foundation.cache.memory import MemoryCache
from quarlo.rag.cache import RAGCacheIntegration


def golden(query, top_k, policy_hash=None, tenant=None):
    ns = "__default__" if tenant is None else tenant
    request = json.dumps({"query": query, "top_k": top_k, "policy": policy_hash}, sort_keys=True)
    return ("kr:query:" + hashlib.sha256(ns.encode("utf-8")).hexdigest() + ":rag:"
            + hashlib.sha256(request.encode("utf-8")).hexdigest()[:16])


@pytest.mark.parametrize("query, top_k, policy_hash, tenant", [
    ("abc", 5, None, None),
    ("quote \" back\\slash /solidus", 3, "p1", "acme"),
    ("\b\f\n\r\t\x00\x1f\x7f", 0, None, ""),
    ("caf\u00e9 \u4e2d\u6587 \U0001f600 \ud800", 10, "\u00e9", "t\u00e9nant"),
    ("x" * 5000, 123456789, None, "t"),
])
def test_keys_match_cpython(query, top_k, policy_hash, tenant):
    key = RAGCacheIntegration(MemoryCache())._make_key(query, top_k, policy_hash, tenant)
    assert key == golden(query, top_k, policy_hash, tenant) and len(key) == 94
    assert key.startswith("kr:query:") and key[73:78] == ":rag:"


def test_keys_differ_by_each_part_and_tenant_errors():
    c = RAGCacheIntegration(MemoryCache())
    base = c._make_key("q", 5, None)
    assert base == c._make_key("q", 5, None, None)
    assert len({base, c._make_key("Q", 5, None), c._make_key("q", 6, None), c._make_key("q", 5, "p"),
                c._make_key("q", 5, None, "t")}) == 5
    with pytest.raises(ValueError, match="is reserved for the implicit default namespace"):
        c._make_key("q", 5, None, "__default__")
    with pytest.raises(TypeError, match="tenant must be a string or None, got int"):
        c._make_key("q", 5, None, 3)


class Counting:
    def __init__(self, value):
        self.value, self.calls = value, 0

    async def __call__(self):
        self.calls += 1
        if isinstance(self.value, Exception):
            raise self.value
        return self.value


async def test_without_provider_retrieval_runs_every_time():
    fn = Counting([1])
    c = RAGCacheIntegration()
    assert await c.get_or_retrieve("q", fn, tenant="__default__") == [1] and fn.calls == 1


@pytest.mark.parametrize("value", [[], {}, {"k": [1]}])
async def test_hit_returns_the_stored_object(value):
    cache = MemoryCache()
    c = RAGCacheIntegration(cache)
    fn = Counting(value)
    first = await c.get_or_retrieve("q", fn, top_k=3)
    assert await c.get_or_retrieve("q", fn, top_k=3) is first and fn.calls == 1


class Flaky:
    def __init__(self, get_error=None, set_error=None):
        self.get_error, self.set_error, self.sets = get_error, set_error, []

    async def get(self, key):
        if self.get_error:
            raise self.get_error
        return None

    async def set(self, key, value, ttl=None):
        self.sets.append((key, value, ttl))
        if self.set_error:
            raise self.set_error


async def test_read_and_write_failures_degrade_to_retrieval(caplog):
    read = Flaky(get_error=ConnectionError("down"))
    with caplog.at_level(logging.WARNING, "quarlo.rag.cache"):
        assert await RAGCacheIntegration(read, ttl_seconds=9).get_or_retrieve("q", Counting([2])) == [2]
        assert await RAGCacheIntegration(Flaky(set_error=OSError("full"))).get_or_retrieve("q", Counting([3])) == [3]
    assert read.sets[0][2] == 9
    assert [r.getMessage() for r in caplog.records] == ["RAG cache read failed: down", "RAG cache write failed: full"]


async def test_retrieval_errors_pass_and_nothing_is_written():
    flaky = Flaky()
    with pytest.raises(LookupError):
        await RAGCacheIntegration(flaky).get_or_retrieve("q", Counting(LookupError("x")))
    assert flaky.sets == []


async def test_tenants_have_their_own_entries():
    c = RAGCacheIntegration(MemoryCache())
    a, b = Counting(["a"]), Counting(["b"])
    assert await c.get_or_retrieve("q", a, tenant="acme") == ["a"]
    assert await c.get_or_retrieve("q", b, tenant="globex") == ["b"]
    assert await c.get_or_retrieve("q", b) == ["b"] and b.calls == 2
    assert await c.get_or_retrieve("q", a, tenant="acme") == ["a"] and a.calls == 1
