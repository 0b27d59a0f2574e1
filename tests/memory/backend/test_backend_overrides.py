"""A store a user hands to the memory runtime is read through its own operations. A subclass of a
built-in store that overrides `query` or `entries` (and calls super()) has them called by keyword and
hybrid search and by the memory graph's record source, instead of the inherited `query_candidates`
and `relationship_entries` standing in for them; a stand-in with only the interface's operations
around a built-in store works the same. Both find what the built-in store finds."""
import datetime as dt
from unittest import mock

from subclass_walk import recording_class as recording

import pytest

import quarlo.core.container as cm
from quarlo.memory.backend import MemoryBackend
from quarlo.memory.backend.sqlite import SQLiteBackend
from quarlo.memory.contracts import MemorySearchQuery
from quarlo.memory.pipeline.requests import SearchRequest
from quarlo.memory.pipeline.search import SearchPipeline
from quarlo.memory.repositories import MemoryReadRepository
from quarlo.memory.strategy.hybrid import HybridStrategy
from quarlo.memory.tenant import TenantContext
from quarlo.memory.types import MemoryType

from .conftest import CLASSES, KINDS, make_record

WORDS = ("cat", "dog", "fish", "bird", "tree", "rain", "sun", "moon")


def vec(text):
    words = text.lower().split()
    return [float(words.count(w)) for w in WORDS]


class WordEmbedder:
    dimension = len(WORDS)

    async def embed(self, text):
        return vec(text)


class InterfaceOnly(MemoryBackend):
    """The nine operations of the interface, each forwarded to a built-in store; nothing else."""

    def __init__(self, inner):
        self.inner = inner
        self.calls = []

    async def put(self, record):
        return await self.inner.put(record)

    async def get(self, id, tenant=None):
        return await self.inner.get(id, tenant=tenant)

    async def get_batch(self, ids):
        return await self.inner.get_batch(ids)

    async def delete(self, id, tenant=None):
        return await self.inner.delete(id, tenant=tenant)

    async def query(self, *, tenant=None, types=None, after=None, before=None, within_days=None, limit=None):
        self.calls.append("query")
        return await self.inner.query(tenant=tenant, types=types, after=after, before=before,
                                      within_days=within_days, limit=limit)

    async def count(self, tenant=None):
        return await self.inner.count(tenant=tenant)

    async def entries(self, *, tenant=None):
        self.calls.append("entries")
        return await self.inner.entries(tenant=tenant)

    async def delete_expired(self, tenant=None):
        return await self.inner.delete_expired(tenant=tenant)

    async def clear(self, tenant=None):
        return await self.inner.clear(tenant=tenant)


OLD = dt.datetime.now().replace(microsecond=0) - dt.timedelta(hours=1)

# (id, content, minutes after OLD, related_to): "far" shares no word with the query and is found only
# along the link from "a"; tenant t2 holds the same ids with other words.
CORPUS = [
    ("a", "the cat sat in the sun", 1, ["far"]),
    ("b", "a dog chased the cat", 2, []),
    ("c", "fish swim in the rain", 3, []),
    ("far", "a bird in a tree", 4, []),
]


async def fill(store):
    for tenant in ("t1", "t2"):
        for rid, content, minutes, links in CORPUS:
            text = content if tenant == "t1" else content.replace("cat", "moon")
            await store.put(make_record(rid, tenant=tenant, content=text, user_id="u1", embedding=vec(text),
                                        related_to=links, created_at=OLD + dt.timedelta(minutes=minutes),
                                        memory_type=MemoryType.FACT))


def hits(result):
    assert result.success, result.error
    scores = [round(entry["score"], 9) for entry in result.metadata["retrieval_scores"]]
    return [(r.tenant, r.id) for r in result.data.items], scores


async def keyword_search(store):
    container = cm.Container()
    container.use_memory_backend(store)
    runtime = container.memory.runtime()
    result = await runtime.search(MemorySearchQuery(text="cat", limit=5), TenantContext("t1", user_id="u1"))
    return hits(result)


async def hybrid_search(store):
    pipeline = SearchPipeline(MemoryReadRepository(store), strategy=HybridStrategy(WordEmbedder()),
                              graph=cm._create_memory_graph(store), policy_store=store)
    result = await pipeline.execute(SearchRequest(query=MemorySearchQuery(text="cat", limit=5),
                                                  context=TenantContext("t1", user_id="u1")))
    return hits(result)


@pytest.mark.parametrize("search", [keyword_search, hybrid_search], ids=["keyword", "hybrid"])
@pytest.mark.parametrize("kind", KINDS)
async def test_a_subclass_and_a_stand_in_are_read_through_query_and_entries(open_store, kind, search, clock):
    builtin = await open_store(kind, CLASSES[kind])
    await fill(builtin)
    expected = await search(builtin)
    assert ("t1", "far") in expected[0], "the graph's record source was not read"

    sub = await open_store(kind, recording(CLASSES[kind], "query", "entries"))
    sub.calls = []
    await fill(sub)
    assert await search(sub) == expected
    assert {"query", "entries"} <= set(sub.calls), sub.calls

    inner = await open_store(kind, CLASSES[kind])
    await fill(inner)
    standin = InterfaceOnly(inner)
    assert await search(standin) == expected
    assert {"query", "entries"} <= set(standin.calls), standin.calls


@pytest.mark.parametrize("search", [keyword_search, hybrid_search], ids=["keyword", "hybrid"])
async def test_a_sqlite_subclass_that_overrides_the_shortcuts_keeps_them(open_store, search, clock):
    builtin = await open_store("sqlite", SQLiteBackend)
    await fill(builtin)
    expected = await search(builtin)

    names = ("query", "entries", "query_candidates", "relationship_entries")
    sub = await open_store("sqlite", recording(SQLiteBackend, *names))
    sub.calls = []
    await fill(sub)
    assert await search(sub) == expected
    # The shortcuts stand for the subclass's own query and entries here, so the graph reads only the
    # linked records; keyword search reads light candidates, hybrid search full records.
    assert "relationship_entries" in sub.calls and "entries" not in sub.calls
    wanted = "query_candidates" if search is keyword_search else "query"
    assert wanted in sub.calls, sub.calls


@pytest.mark.parametrize("search", [keyword_search, hybrid_search], ids=["keyword", "hybrid"])
async def test_query_and_entries_patched_onto_the_built_in_store_are_read_until_undone(open_store, search, clock):
    builtin = await open_store("sqlite", SQLiteBackend)
    await fill(builtin)
    expected = await search(builtin)
    calls = []

    def recorder(name):
        own = getattr(SQLiteBackend, name)

        async def recording(self, *args, **kwargs):
            calls.append(name)
            return await own(self, *args, **kwargs)
        return recording

    with mock.patch.object(SQLiteBackend, "query", recorder("query")), \
            mock.patch.object(SQLiteBackend, "entries", recorder("entries")):
        assert await search(builtin) == expected
    assert {"query", "entries"} <= set(calls), calls
    calls.clear()
    assert await search(builtin) == expected and calls == []
