import hashlib

import pytest

from quarlo.events.base import Event
from quarlo.events.emitter import EventEmitter
from quarlo.foundation.cache.memory import MemoryCache
from quarlo.foundation.cache.policy import CachePolicy, CacheScope
from quarlo.foundation.cache.provider import CacheProvider
from quarlo.runtime.knowledge import integration
from quarlo.runtime.knowledge.cache import KnowledgeCacheInvalidator, KnowledgeCacheKeys
from quarlo.runtime.knowledge.integration import (
    KnowledgeCacheIntegration,
    KnowledgeChangedEvent,
    KnowledgeDeletedEvent,
    KnowledgeDomainMetrics,
    KnowledgeIngestedEvent,
    KnowledgeMetricsCollector,
)


def sha(text):
    return hashlib.sha256(text.encode()).hexdigest()


def test_key_layouts_golden():
    K = KnowledgeCacheKeys
    assert K.source_metadata("doc1") == "kr:source:doc1"
    assert K.chunk_content("doc1:0") == "kr:chunk:doc1:0"
    assert K.source_metadata("doc1", tenant="acme") == "kr:source:acme\x00doc1"
    assert K.chunk_content("doc1:0", tenant="acme") == "kr:chunk:acme\x00doc1:0"
    assert K.query_namespace_prefix() == "kr:query:" + sha("__default__") + ":" == K.query_namespace_prefix(None)
    identity = "refund policy:['doc1', 'doc2']:hybrid"
    default_key = K.query_result("refund policy", ["doc2", "doc1"], "hybrid")
    assert default_key == "kr:query:" + sha("__default__") + ":" + sha(identity)
    acme_key = K.query_result("refund policy", ["doc1", "doc2"], "hybrid", "acme")
    assert acme_key == "kr:query:" + sha("acme") + ":" + sha("acme\x00" + identity)
    assert len(default_key) == len(acme_key) == 138
    assert K.query_result("q", None, "s") == K.query_result("q", [], "s") == "kr:query:" + sha("__default__") + ":" + sha("q:[]:s")
    assert K.query_result("q", ["d", "d"], "s") != K.query_result("q", ["d"], "s")
    assert K.embedding("text", "__default__") == "kr:embed:" + sha("text")
    assert K.embedding("text", "m") == "kr:embed:" + sha("m\x00text")
    for call in (lambda: K.source_metadata("x", tenant="__default__"), lambda: K.query_result("q", None, "s", "__default__")):
        with pytest.raises(ValueError, match="reserved"):
            call()
    with pytest.raises(ValueError, match="key may not contain a NUL"):
        K.query_result("a\x00b", None, "s")
    with pytest.raises(ValueError, match="tenant may not contain a NUL"):
        K.embedding("t", "m\x00")


@pytest.mark.parametrize("sources", ["doc1", b"doc1", bytearray(b"doc1"), "d" * 1_000_000, ""], ids=["str", "bytes", "bytearray", "long-str", "empty-str"])
def test_query_result_refuses_text_where_the_sources_go(sources):
    # Walked as a list, a text would be keyed one source id per character.
    with pytest.raises(TypeError, match=f"^query_result sources must be a list of source ids \\(str\\) or None, not a {type(sources).__name__}"):
        KnowledgeCacheKeys.query_result("q", sources, "hybrid")


@pytest.mark.parametrize(
    ("sources", "tenant", "refused"),
    [(["d1", "d\x002"], None, "key"), (["d\x00"], "acme", "key"), (["d\x00"], "a\x00", "tenant")],
)
def test_query_keys_refuse_a_nul_in_a_source_id(sources, tenant, refused):
    with pytest.raises(ValueError, match=f"{refused} may not contain a NUL"):
        KnowledgeCacheKeys.query_result("q", sources, "hybrid", tenant=tenant)


async def test_invalidation_drops_the_tenant_prefix_only():
    cache = MemoryCache()
    keys = {
        t: KnowledgeCacheKeys.query_result("q", None, "s", t) for t in (None, "acme", "other")
    }
    for k in keys.values():
        await cache.set(k, 1)
    await cache.set(KnowledgeCacheKeys.chunk_content("c", tenant="acme"), "x")
    await cache.set(KnowledgeCacheKeys.embedding("t", "m"), [1.0])
    inv = KnowledgeCacheInvalidator(cache)
    await inv.on_update("c", tenant="acme")
    assert await cache.get(keys["acme"]) is None and await cache.get(KnowledgeCacheKeys.chunk_content("c", tenant="acme")) is None
    assert await cache.get(keys[None]) == 1 and await cache.get(keys["other"]) == 1
    assert await cache.get(KnowledgeCacheKeys.embedding("t", "m")) == [1.0]
    await inv.on_ingest("nothing-cached")
    assert await cache.get(keys[None]) is None
    with pytest.raises(ValueError):
        await inv.on_reindex("s", tenant="__default__")


class NoPrefix(CacheProvider):
    def __init__(self):
        self.deleted = []

    async def get(self, key):
        return None

    async def set(self, key, value, ttl=None):
        pass

    async def delete(self, key):
        self.deleted.append(key)
        return True

    async def exists(self, key):
        return False

    async def clear(self):
        pass


async def test_provider_without_delete_prefix():
    p = NoPrefix()
    with pytest.raises(NotImplementedError, match="NoPrefix cannot delete by prefix"):
        await KnowledgeCacheInvalidator(p).on_delete("c1")
    assert p.deleted == ["kr:chunk:c1"]
    integ = KnowledgeCacheIntegration(p)
    await integ.invalidate_chunk("doc1:0")
    assert p.deleted[-1] == "kr:chunk:doc1:0"
    with pytest.raises(NotImplementedError):
        await integ.invalidate_source("doc1")


async def test_integration_keys_ttl_hits_and_events():
    cache = MemoryCache()
    emitter = EventEmitter()
    metrics = KnowledgeDomainMetrics()
    KnowledgeMetricsCollector(metrics, emitter)
    KnowledgeMetricsCollector(metrics, emitter)
    integ = KnowledgeCacheIntegration(cache, event_emitter=emitter)
    assert integ.make_key("a", "b") == "g::a:b" and integ.make_key() == "g::"
    policy = CachePolicy(namespace="kb", scope=CacheScope.TENANT, version=2)
    assert KnowledgeCacheIntegration(cache, policy).make_key("a") == "t:kb:a:v2"
    seen = []

    class Spy(MemoryCache):
        async def set(self, key, value, ttl=None):
            seen.append(ttl)
            await super().set(key, value, ttl)

    spy = KnowledgeCacheIntegration(Spy())
    await spy.set("k", 1)
    await spy.set("k", 1, 0)
    assert seen == [300.0, 0]
    hits = []
    emitter.on("cache.hit", lambda e: hits.append(e.data))
    assert await integ.get("missing") is None and hits == []
    await integ.set("g::doc1:x", "v")
    assert await integ.get("g::doc1:x") == "v"
    assert hits == [{"key": "g::doc1:x"}] and metrics.cache_hits.value == 2
    await cache.set("g::doc10:x", 1)
    await cache.set("kr:source:doc1", 1)
    await emitter.emit("knowledge.source.invalidated", {"source_id": "doc1"})
    assert await cache.get("g::doc1:x") is None and await cache.get("g::doc10:x") is None
    assert await cache.get("kr:source:doc1") is None
    await cache.set("kr:chunk:acme\x00c", 1)
    await emitter.emit("knowledge.chunk.invalidated", {"chunk_id": "c", "tenant": "acme"})
    assert await cache.get("kr:chunk:acme\x00c") is None
    await emitter.emit("knowledge.chunk.invalidated", {})
    with pytest.raises(ValueError, match="reserved"):
        await emitter.emit("knowledge.source.invalidated", {"source_id": "d", "tenant": "__default__"})
    await integ.invalidate_source("", tenant="__default__")


async def test_metrics_collector():
    emitter = EventEmitter()
    m = KnowledgeDomainMetrics()
    KnowledgeMetricsCollector(m, emitter)
    await emitter.emit("retrieval.completed", {})
    assert m.retrieval_count.value == 1 and m.retrieval_latency.count == 1 and m.chunks_returned.count == 1
    await emitter.emit("retrieval.fallback_used", {})
    await emitter.emit("retrieval.fallback_used", {"strategy": "keyword"})
    assert m.strategy_usage.value == 2 and m.strategy_usage._labels == {"strategy": "keyword"} and m.fallback_usage.value == 2
    await emitter.emit("ingestion.completed", {"chunks_embedded": 5})
    await emitter.emit("ingestion.completed", {})
    assert m.chunks_embedded.value == 5
    await emitter.emit("knowledge.retrieval.completed", {})
    await emitter.emit("retrieval.failed", {})
    await emitter.emit("cache.miss", {})
    assert (m.retrieval_count.value, m.retrieval_errors.value, m.cache_misses.value) == (1, 1, 1)
    with pytest.raises(TypeError):
        await emitter.emit("retrieval.completed", {"latency_ms": "slow"})
    assert m.retrieval_count.value == 2
    assert m.sources_total.value == 0 and m.retrieval_latency.name == "knowledge.retrieval.latency"


def test_change_events():
    e = KnowledgeDeletedEvent("knowledge.deleted", source_id="s")
    assert (e.data, e.chunk_ids, e.change_type) == ({}, [], "deleted") and isinstance(e, Event)
    assert KnowledgeChangedEvent("n").change_type == "" and KnowledgeIngestedEvent("n", change_type="x").change_type == "x"
    a, b = KnowledgeChangedEvent("n"), KnowledgeChangedEvent("n")
    a.chunk_ids.append("c")
    assert b.chunk_ids == []
    with pytest.raises(TypeError):
        KnowledgeIngestedEvent()
    same = KnowledgeIngestedEvent("n", timestamp="t")
    assert same == KnowledgeIngestedEvent("n", timestamp="t") != KnowledgeChangedEvent("n", timestamp="t", change_type="ingested")
    assert integration.__all__ == [
        "KnowledgeCacheIntegration", "KnowledgeChangedEvent", "KnowledgeDeletedEvent", "KnowledgeDomainMetrics",
        "KnowledgeIngestedEvent", "KnowledgeMetricsCollector", "KnowledgeReindexedEvent", "KnowledgeUpdatedEvent",
    ]
