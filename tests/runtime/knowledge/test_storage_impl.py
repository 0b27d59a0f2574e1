import array
import asyncio
import gc
import math
import os
import random
import struct
import subprocess
import sys
import textwrap
import weakref

import pytest

from loop_steps import LoopPasses
import quarlo.runtime.knowledge as knowledge
from quarlo.runtime.knowledge.contracts.models import PARENT_MARKER, KnowledgeChunk
from quarlo.runtime.knowledge.storage import BinaryStore, ContentStore, MetadataStore, StorageRegistry, VectorStore
from quarlo.runtime.knowledge.storage_impl import (
    _EMPTY,
    InMemoryBinaryStore,
    InMemoryContentStore,
    InMemoryMetadataStore,
    InMemoryVectorStore,
)

STORES = [InMemoryMetadataStore, InMemoryBinaryStore, InMemoryVectorStore, InMemoryContentStore]


def chunk(cid, content="alpha beta", source="s1", **metadata):
    return KnowledgeChunk(cid, content, source, "Title", 0, 0.0, metadata=metadata)


def test_classes_implement_their_interfaces_and_are_exported():
    assert issubclass(InMemoryMetadataStore, MetadataStore)
    assert issubclass(InMemoryBinaryStore, BinaryStore)
    assert issubclass(InMemoryVectorStore, VectorStore)
    assert issubclass(InMemoryContentStore, ContentStore)
    for cls in STORES:
        assert getattr(knowledge, cls.__name__) is cls
    registry = StorageRegistry()
    for name, cls in zip(["metadata", "binary", "vector", "content"], STORES):
        store = cls()
        registry.register(name, store)
        assert registry.get(name) is store  # tenant-aware: filed without a gate


@pytest.mark.parametrize("cls", STORES)
async def test_bucket_order_identity_and_delete(cls):
    store = cls()
    assert await store.get("k") is None
    assert await store.all() == []
    assert await store.delete("k") is False
    assert store._bucket(None) is _EMPTY or store._bucket(None) == {}
    assert store._existing_bucket(None) is None
    values = [{"n": 1}, {"n": 2}, {"n": 3}]
    for key, value in zip(["k1", "k2", "k3"], values):
        await store.store(key, value)
    assert (await store.get("k2")) is values[1]
    await store.delete("k2")
    await store.store("k2", values[1])
    assert await store.all() == [values[0], values[2], values[1]]
    replacement = {"n": 9}
    await store.store("k1", replacement)
    assert (await store.all())[0] is replacement
    listed = await store.all()
    listed.clear()
    assert len(await store.all()) == 3
    for key in ["k1", "k2", "k3"]:
        assert await store.delete(key) is True
    assert await store.delete("k1") is False
    assert await store.all() == []
    assert store._existing_bucket(None) is not None  # the emptied bucket stays


@pytest.mark.parametrize("cls", STORES)
async def test_tenants_never_cross(cls):
    store = cls()
    for tenant in ["t1", "t2"]:
        for user in ["u1", "u2"]:
            await store.store(user, {"tenant": tenant, "user": user}, tenant=tenant)
    await store.store("u1", {"tenant": None, "user": "u1"})
    await store.store("u1", {"tenant": "", "user": "u1"}, tenant="")
    for tenant in ["t1", "t2", None, ""]:
        got = await store.get("u1", tenant=tenant)
        assert got["tenant"] == tenant
        assert all(v["tenant"] == tenant for v in await store.all(tenant=tenant))
    assert await store.delete("u2", tenant="t1") is True
    assert (await store.get("u2", tenant="t2"))["tenant"] == "t2"
    assert await store.get("u2", tenant="t3") is None
    assert await store.all(tenant="t3") == []
    assert store._existing_bucket("t3") is None


@pytest.mark.parametrize("cls", STORES)
@pytest.mark.parametrize(
    ("tenant", "error", "message"),
    [
        ("__default__", ValueError, "tenant='__default__' is reserved for the implicit default namespace"),
        (5, TypeError, "tenant must be a string or None, got int"),
    ],
)
async def test_bad_tenants_are_refused_before_anything_changes(cls, tenant, error, message):
    store = cls()
    with pytest.raises(error, match=message):
        await store.store("k", {"v": 1}, tenant=tenant)
    for call in (store.get("k", tenant=tenant), store.delete("k", tenant=tenant), store.all(tenant=tenant)):
        with pytest.raises(error):
            await call
    assert await store.all() == []
    assert store._existing_bucket(None) is None


async def test_metadata_is_ignored_and_none_is_a_value():
    store = InMemoryMetadataStore()
    await store.store("k", "value", {"meta": 1})
    assert await store.get("k") == "value"
    await store.store("n", None)
    assert await store.all() == ["value", None]
    assert await store.delete("n") is True


async def test_binary_store_copies_mutable_buffers():
    store = InMemoryBinaryStore()
    buffer = bytearray(b"abc")
    await store.store("b", buffer)
    buffer[0] = ord("z")
    assert await store.get("b") == b"abc"
    assert type(await store.get("b")) is bytes
    await store.store("t", "text")
    assert await store.get("t") == "text"
    raw = b"raw"
    await store.store("r", raw)
    assert await store.get("r") is raw


# ---- Vector store -------------------------------------------------------------------------------


async def test_vector_store_keeps_vector_when_only_metadata_changes():
    store = InMemoryVectorStore()
    await store.store("k", [1.0, 0.0], {"m": 1})
    assert await store.get("k") == {"m": 1}
    await store.store("k", {"m": 2})
    assert await store.get("k") == {"m": 2}
    assert await store.search([1.0, 0.0], 5) == [("k", pytest.approx(1.0))]
    await store.store("new", {"m": 3})  # metadata only: an empty vector, never found
    assert await store.all() == [{"m": 2}, {"m": 3}]
    assert [k for k, _ in await store.search([1.0, 0.0], 5)] == ["k"]


async def test_vector_search_scores_and_order():
    store = InMemoryVectorStore()
    rows = {"a": [1, 0], "b": [0, 1], "c": [-1, 0], "d": [1, 0, 5], "z": [0, 0], "e": [], "a2": [2, 0]}
    for key, vec in rows.items():
        await store.store(key, vec, {"key": key})
    hits = await store.search([1, 0], 10)
    assert [k for k, _ in hits] == ["a", "a2", "d", "b", "c"]
    scores = dict(hits)
    assert scores["d"] == pytest.approx(1 / math.sqrt(26))
    assert scores["b"] == 0.0 and scores["c"] == -1.0
    assert await store.search([1, 0], 0) == []
    assert [k for k, _ in await store.search([1, 0], -1)] == ["a", "a2", "d", "b"]
    assert await store.search([1, 0], -10) == []


async def test_vector_search_empty_query_skips_tenant_and_filter_checks():
    store = InMemoryVectorStore()
    await store.store("k", [1.0], {"x": 1})
    assert await store.search([], 3, filters={"and": 1, "x": 2}, tenant=5) == []
    assert await store.search([0.0, 0.0], 3, tenant="__default__") == []
    with pytest.raises(ValueError, match="Cannot mix boolean combinator keys"):
        await store.search([1.0], 3, filters={"and": [], "x": 1})


async def test_vector_search_filters_on_chunk_metadata_maps_and_others():
    store = InMemoryVectorStore()
    await store.store("chunk", [1.0, 0.0], chunk("chunk", lang="en"))
    await store.store("map", [1.0, 0.1], {"lang": "en"})
    await store.store("none", [1.0, 0.2], None)  # store(key, vector, None) files the vector as metadata
    await store.store("other", [1.0, 0.3], 42)
    assert [k for k, _ in await store.search([1.0, 0.0], 10, filters={"lang": "en"})] == ["chunk", "map"]
    assert [k for k, _ in await store.search([1.0, 0.0], 10, filters={"lang": {"ne": "en"}})] == ["other"]
    assert len(await store.search([1.0, 0.0], 10, filters={})) == 3


async def test_vector_search_large_bucket_matches_numpy():
    np = pytest.importorskip("numpy")
    rng = np.random.default_rng(7)
    matrix = rng.standard_normal((3000, 48))
    store = InMemoryVectorStore()
    for i, row in enumerate(matrix):
        await store.store(f"k{i}", row.tolist(), {"i": i, "even": i % 2 == 0})
    await store.delete("k5")
    query = rng.standard_normal(48)
    expected = matrix @ query / (np.linalg.norm(matrix, axis=1) * np.linalg.norm(query))
    expected[5] = -np.inf
    top = np.argsort(-expected, kind="stable")[:10]
    hits = await store.search(query.tolist(), 10)
    assert [k for k, _ in hits] == [f"k{i}" for i in top]
    assert [s for _, s in hits] == pytest.approx(expected[top].tolist())
    evens = await store.search(query.tolist(), 5, filters={"even": True})
    assert all(int(k[1:]) % 2 == 0 for k, _ in evens) and len(evens) == 5


# A value in a filtered entry's metadata whose comparison deletes entries of the same store: its own
# entry (its slot emptied while the filter reads it), or most of the bucket (the bucket compacted).
FILTER_DELETES_CHILD = textwrap.dedent(
    """
    import asyncio, sys
    from quarlo.runtime.knowledge.storage_impl import InMemoryVectorStore

    doomed = sys.argv[1].split(",")
    store = InMemoryVectorStore()

    class Deleting:
        def __eq__(self, other):
            for key in doomed:
                call = store.delete(key)
                try:
                    call.send(None)
                except StopIteration:
                    pass
            return True
        __hash__ = object.__hash__

    async def main():
        await store.store("k0", [1.0, 0.0], {"kind": Deleting()})
        for i in range(1, 200):
            await store.store(f"k{i}", [1.0, i / 200], {"kind": "x"})
        hits = await store.search([1.0, 0.0], 3, filters={"kind": "x"})
        print(",".join(k for k, _ in hits), len(await store.all()))

    asyncio.run(main())
    """
)


@pytest.mark.parametrize(
    "doomed, remaining",
    [("k0", 199), (",".join(f"k{i}" for i in range(150)), 50)],
    ids=["own entry", "most of the bucket"],
)
def test_vector_search_survives_a_filter_that_deletes_from_the_store(doomed, remaining):
    # The search ranks the entries held when it began; the deletes themselves take effect.
    child = subprocess.run(
        [sys.executable, "-c", FILTER_DELETES_CHILD, doomed], capture_output=True, text=True, timeout=60,
        env=dict(os.environ),
    )
    assert child.returncode == 0, child.stderr
    assert child.stdout.split() == ["k0,k1,k2", str(remaining)]


async def test_screened_search_gives_the_exact_search_to_the_bit():
    """A large bucket searched for a few hits is screened in 8 bits first; the hits, scores and order must
    be the exact scan's (the filtered path, which scores every entry exactly), ties and odd rows included."""
    import random

    rng = random.Random(11)
    store = InMemoryVectorStore()
    rows = [[rng.choice([0.0, 1.0, 2.0, -1.0, rng.gauss(0, 1)]) for _ in range(12)] for _ in range(1500)]
    await store.store("first", [0.5] * 7, {"all": True})  # the usual length is not the first one's
    for i in range(9500):
        vec = list(rows[i % len(rows)])  # every row appears about six times: many exact ties
        if i % 997 == 5:
            vec = vec[:7]  # another length: always scored exactly
        elif i % 991 == 5:
            vec[3] = 1e50  # beyond what the screen bounds
        elif i % 983 == 5:
            vec[2] = 1e-45
        elif i % 499 == 5:
            vec = [0.0] * 12  # never a hit
        await store.store(f"k{i}", vec, {"all": True})
    anchor = [rng.gauss(0, 1) for _ in range(12)]
    for i in range(300):  # near the anchor: exact cosines closer together than float32 can tell apart
        await store.store(f"near{i}", [x + rng.gauss(0, 1e-4) for x in anchor], {"all": True})
    for i in range(0, 9500, 37):
        await store.delete(f"k{i}")
    for i in range(1, 9500, 53):
        await store.store(f"k{i}", rows[(i * 7) % len(rows)], {"all": True})  # replaced in place
    for query in (anchor, rows[3], rows[42][:9], [x * 1e-3 for x in rows[7]] + [0.5, 0.25], [1.0] + [0.0] * 11):
        for k in (1, 10, 25, 100):
            screened = await store.search(query, k)
            exact = await store.search(query, k, filters={"all": True})
            assert screened == exact and len(screened) == k
    pending = asyncio.ensure_future(store.search(rows[3], 10))
    await asyncio.sleep(0)
    before = await store.search(rows[3], 10, filters={"all": True})
    for key, _ in before:
        await store.store(key, [-x for x in rows[3]], {"all": True})  # blocks a search holds are copied
    await store.delete("k2")
    assert await pending == before
    assert await store.search(rows[3], 10) == await store.search(rows[3], 10, filters={"all": True})


async def test_searches_waiting_together_each_get_the_exact_answer():
    """Searches that wait for the worker at the same time run as batches; each still gets the exact scan's
    answer for its own tenant, length and top_k, from the bucket as it was when it was called, and a
    cancelled one leaves the others alone."""
    import random

    rng = random.Random(5)
    store = InMemoryVectorStore()
    for tenant in (None, "t2"):
        for i in range(3000):
            await store.store(f"k{i}", [rng.gauss(0, 1) for _ in range(32)], {"all": True}, tenant=tenant)
    queries = [
        ([rng.gauss(0, 1) for _ in range(32 if j % 4 else 20)], 1 + j % 15 if j % 10 else 400, "t2" if j % 3 == 0 else None)
        for j in range(60)
    ]

    async def exact_answers():
        return [await store.search(q, k, filters={"all": True}, tenant=t) for q, k, t in queries]

    before = await exact_answers()
    tasks = [asyncio.ensure_future(store.search(q, k, tenant=t)) for q, k, t in queries]
    await asyncio.sleep(0)  # every search has taken its snapshot and waits
    tasks[7].cancel()
    for i in range(0, 3000, 3):  # rewrites a third of both buckets while they wait
        await store.store(f"k{i}", [rng.gauss(0, 1) for _ in range(32)], {"all": True})
        await store.store(f"k{i}", [rng.gauss(0, 1) for _ in range(32)], {"all": True}, tenant="t2")
    results = await asyncio.gather(*tasks, return_exceptions=True)
    assert isinstance(results[7], asyncio.CancelledError)
    assert [r for i, r in enumerate(results) if i != 7] == [e for i, e in enumerate(before) if i != 7]
    after = await exact_answers()
    assert await asyncio.gather(*(store.search(q, k, tenant=t) for q, k, t in queries)) == after
    assert after != before


async def test_a_long_list_of_hits_is_made_a_slice_at_a_time():
    """However many hits a search answers, it makes its list of them on the loop's slice clock: the
    loop's other tasks run while the list of 30,000 hits is made (here the search runs on the loop
    itself, over a small bucket, and nothing else would give them a pass)."""
    store = InMemoryVectorStore()
    for i in range(30000):
        await store.store(f"k{i:05}", [1.0, i / 30000], {"i": i})
    async with LoopPasses() as passes:
        hits = await store.search([1.0, 0.0], 30000)
    assert [k for k, _ in hits] == [f"k{i:05}" for i in range(30000)]
    assert passes.count >= 1, passes.count
def _filtered_bucket(n):
    rng = random.Random(3)
    return [(f"k{i:05}", [rng.random(), rng.random()], {"team": "a" if i % 3 else "b"}) for i in range(n)]


def _exact_top(entries, query, k, team):
    def cosine(v):
        return sum(a * b for a, b in zip(v, query)) / (math.sqrt(sum(a * a for a in v)) * math.sqrt(sum(b * b for b in query)))
    ranked = sorted(((cosine(v), key) for key, v, meta in entries if meta["team"] == team), key=lambda t: (-t[0], t[1]))
    return [key for _, key in ranked[:k]]


@pytest.mark.parametrize("churn", [False, True], ids=["alone", "beside a writer"])
async def test_a_filtered_search_takes_and_filters_a_large_bucket_a_slice_at_a_time(churn):
    """A filtered search reads every entry's metadata on the loop: over 30,000 entries the loop's
    other tasks run while it does. Beside a task that deletes and stores entries again (same vectors
    and metadata) at every pass, it still answers the exact top 10, each key once."""
    entries = _filtered_bucket(30000)
    store = InMemoryVectorStore()
    for key, vector, meta in entries:
        await store.store(key, vector, meta)
    query = [0.3, 0.9]  # two dimensions: the search scores on the loop, with no hand-off to a worker
    want = _exact_top(entries, query, 10, "a")
    passes = 0

    async def other():
        nonlocal passes
        while True:
            passes += 1
            if churn:
                key, vector, meta = entries[passes % len(entries)]
                await store.delete(key)
                await store.store(key, vector, meta)
            await asyncio.sleep(0)

    running = asyncio.ensure_future(other())
    await asyncio.sleep(0)
    start = passes
    hits = await store.search(query, 10, {"team": "a"})
    during = passes - start
    running.cancel()
    assert [k for k, _ in hits] == want
    assert during >= 2, during


@pytest.mark.parametrize("rows", [40, 3000])  # the top 5 of 3000 are screened
async def test_vectors_no_similarity_orders_are_refused_and_leave_the_bucket_as_it_was(rows):
    store = InMemoryVectorStore()
    kept = []
    for i in range(rows):
        vec = [math.cos(i), math.sin(i), 0.5]
        if i % 7 == 3:
            vec[2] = [math.nan, math.inf, 1e200][i % 3]  # no cosine with it would be a number
            with pytest.raises(ValueError, match=r"^value(\[2\] is (nan|inf), which no similarity orders| is too large)"):
                await store.store(f"k{i}", vec, {"all": True})
            await store.store(f"k{i}", [math.cos(i), math.sin(i), 0.25], {"all": True})
        else:
            await store.store(f"k{i}", vec, {"all": True})
        kept.append(f"k{i}")
    for filters in (None, {"all": True}):
        hits = await store.search([1.0, 0.0, 0.5], rows, filters=filters)
        assert sorted(k for k, _ in hits) == sorted(kept) and all(math.isfinite(s) for _, s in hits)
        assert [s for _, s in hits] == sorted((s for _, s in hits), reverse=True)
        assert await store.search([1.0, 0.0, 0.5], 5, filters=filters) == hits[:5]
    with pytest.raises(ValueError, match=r"^embedding\[1\] is nan, which no similarity orders"):
        await store.search([1.0, math.nan, 0.5], 5)


# ---- Content store ------------------------------------------------------------------------------


async def test_content_store_indexes_chunks_and_keeps_ordinals():
    store = InMemoryContentStore()
    index = store.bm25_index
    assert index is store.bm25_index_for(None) and index is not store._empty_index
    assert store.bm25_index_for("t1") is store._empty_index
    await store.store("c1", chunk("c1", "alpha beta"))
    await store.store("c2", chunk("c2", "beta gamma"))
    assert index.n_docs == 2 and index.seq("c2") == 1
    await store.store("c1", chunk("c1", "alpha beta", is_deleted=True))
    assert index.n_docs == 1 and await store.get("c1") is not None
    assert [k for k, _ in await store.search_text("alpha", 5)] == ["c1"]  # search_text skips nothing
    await store.store("c1", chunk("c1", "alpha beta"))
    assert index.seq("c1") == 0  # back with its old ordinal
    await store.store("c2", "plain text now")
    assert index.n_docs == 1
    await store.store("c2", chunk("c2", "beta gamma"))
    assert index.seq("c2") == 1  # a non-chunk value kept the ordinal too
    assert await store.delete("c1") is True
    assert index.n_docs == 1
    await store.store("c1", chunk("c1"))
    assert index.seq("c1") == 2  # delete forgot it: a new ordinal
    assert await store.delete("missing") is False


@pytest.mark.parametrize(
    ("marker", "indexed"), [(True, False), (1, False), ("yes", False), (False, True), ("", True), (None, True), ([], True)]
)
async def test_parent_marker_truthiness(marker, indexed):
    store = InMemoryContentStore()
    await store.store("p", chunk("p", **{PARENT_MARKER: marker}))
    assert (store.bm25_index.n_docs == 1) is indexed


async def test_content_store_tenant_indexes_are_separate():
    store = InMemoryContentStore()
    await store.store("c", chunk("c", "tenant one text"), tenant="t1")
    await store.store("c", chunk("c", "default text"))
    t1 = store.bm25_index_for("t1")
    assert t1 is not store.bm25_index and t1.n_docs == 1
    assert [k for k, _ in await store.search_text("tenant", 5)] == []
    assert [k for k, _ in await store.search_text("tenant", 5, tenant="t1")] == ["c"]
    await store.store("x", "not a chunk", tenant="t2")
    assert store.bm25_index_for("t2") is not store._empty_index
    with pytest.raises(ValueError):
        store.bm25_index_for("__default__")


async def test_search_text_counts_and_forms():
    store = InMemoryContentStore()
    await store.store("s", "AAAA")
    await store.store("m", {"title": "Cats", "body": "dogs"})
    await store.store("c", chunk("c", "aa aa"))
    await store.store("n", 12345)
    assert await store.search_text("aa", 10) == [("s", 2.0), ("c", 2.0)]
    assert [k for k, _ in await store.search_text("cats dogs", 10)] == ["m"]
    assert await store.search_text("title", 10) == []
    everything = await store.search_text("", 10)
    assert dict(everything) == {"s": 5.0, "m": 10.0, "c": 6.0, "n": 1.0}
    assert await store.search_text("aa", -1) == [("s", 2.0)]
    await store.store("k", "x", {"ignored": True})
    await store.store("k2", "x")
    assert [k for k, _ in await store.search_text("x", 10)] == ["k", "k2"]


# ---- Chunks held by the stores ------------------------------------------------------------------


def embedded_chunk(cid, vector):
    return KnowledgeChunk(id=cid, content=f"text of {cid}", source_id="s1", source_title="T", chunk_index=0, score=0.0,
                          embedding=vector)


def float32_vector(rng, dim=24):
    return array.array("f", [rng.gauss(0, 1) for _ in range(dim)]).tolist()


def bits(values):
    return struct.pack(f"{len(values)}d", *values)


async def test_stored_chunks_stay_untracked_and_make_no_metadata():
    """Filing a chunk as ingest does (content store with its keyword index, vector store with the chunk as
    metadata) and searching with a filter read its metadata without making the dict: the chunk holds no
    container, and the collector's passes skip it."""
    rng = random.Random(1)
    content, vectors = InMemoryContentStore(), InMemoryVectorStore()
    chunks = []
    for i in range(20):
        vec = float32_vector(rng)
        c = embedded_chunk(f"c{i}", vec)
        chunks.append(c)
        await content.store(c.id, c)
        await vectors.store(c.id, vec, c)
    assert await vectors.search(float32_vector(rng), 5, filters={"lang": "en"}) == []
    assert len(await vectors.search(float32_vector(rng), 5)) == 5
    assert content.bm25_index.n_docs == 20
    assert not any(gc.is_tracked(c) for c in chunks)
    chunks[0].metadata["is_deleted"] = True  # a dict once read: the flags in it still count
    await content.store("c0", chunks[0])
    assert content.bm25_index.n_docs == 19 and gc.is_tracked(chunks[0])


async def test_vectors_shared_with_chunks_read_back_and_score_exactly():
    """The vector store shares a chunk's packed float32 vector when it is the vector filed; scores, the
    store's vectors and the chunk's own read back as they would from separate copies, bit for bit."""
    rng = random.Random(3)
    given = [float32_vector(rng) for _ in range(40)]
    given[5][2] = -0.0
    given[6] = [0.1] * 24  # not float32 values: kept as float64
    shared, copied = InMemoryVectorStore(), InMemoryVectorStore()
    chunks = []
    for i, vec in enumerate(given):
        c = embedded_chunk(f"c{i}", list(vec))
        c.metadata["all"] = True  # for the filtered search, which scores every entry exactly
        chunks.append(c)
        await shared.store(c.id, list(vec), c)
        await copied.store(c.id, list(vec), {"all": True})
    other = float32_vector(rng)
    await shared.store("odd", other, chunks[0])  # filed with a vector other than the chunk's own
    await copied.store("odd", list(other), {"all": True})
    queries = [float32_vector(rng), [0.3] * 24, given[5]]
    expected = [await copied.search(q, 41) for q in queries]
    for q, want in zip(queries, expected):
        assert await shared.search(q, 41) == want
        assert await shared.search(q, 41, filters={"all": True}) == await copied.search(q, 41, filters={"all": True})
    bucket = shared._bucket(None)
    assert bits(bucket["odd"][0]) == bits(other)
    for i, vec in enumerate(given):
        assert bits(bucket[f"c{i}"][0]) == bits(vec)
    # A read makes the chunk's list; the store keeps the array it shares, unchanged by the list's edits.
    for c, vec in zip(chunks, given):
        assert bits(c.embedding) == bits(vec)
        c.embedding[0] = 99.0
    del chunks, bucket
    gc.collect()
    for q, want in zip(queries, expected):
        assert await shared.search(q, 41) == want


async def test_cycles_through_stored_chunks_are_collected():
    class Marker:
        pass

    rng = random.Random(4)
    marker = Marker()
    gone = weakref.ref(marker)
    content, vectors = InMemoryContentStore(), InMemoryVectorStore()
    vec = float32_vector(rng)
    c = embedded_chunk("c", vec)
    c.metadata["marker"] = marker
    c.metadata["stores"] = (content, vectors)  # store -> chunk -> metadata -> store
    await content.store("c", c)
    await vectors.store("c", vec, c)
    del marker, c, content, vectors
    gc.collect()
    assert gone() is None


async def test_a_cycle_through_a_vector_key_of_a_str_subclass_is_collected():
    """A full pass skips the keys that are exact texts, never one that can hold a reference."""

    class Key(str):
        pass

    vectors = InMemoryVectorStore()
    key = Key("k")
    key.store = vectors  # store -> key -> store
    await vectors.store(key, [1.0, 0.0], None)
    await vectors.store("plain", [0.0, 1.0], None)
    gone = weakref.ref(key)
    del key, vectors
    gc.collect()
    assert gone() is None


@pytest.mark.parametrize("cls", [InMemoryVectorStore, InMemoryContentStore])
async def test_a_full_pass_is_handed_each_live_entry_once_in_bucket_order(cls):
    """Over more entries than one block of slots, with holes left by deletes, two tenants and keys
    that are not exact texts: the collector is handed each live value (and each such key) once, in
    bucket order, and a cycle through the last entry of a bucket is freed."""

    class Key(str):
        pass

    class Marker:
        pass

    store = cls()

    async def put(key, value, tenant):
        if cls is InMemoryVectorStore:
            await store.store(key, [1.0, 0.0], value, tenant=tenant)
        else:
            await store.store(key, value, tenant=tenant)

    expected = {}
    for tenant, n in (("t1", 4200), ("t2", 37)):
        order = expected.setdefault(tenant, [])
        for i in range(n):
            key = Key(f"k{i}") if i % 500 == 7 else f"k{i}"
            value = {"n": i}
            await put(key, value, tenant)
            order.append((key, value))
        for i in range(0, n, 3):
            await store.delete(f"k{i}", tenant=tenant)
        order[:] = [(k, v) for k, v in order if v["n"] % 3 != 0]
    marker = Marker()
    gone = weakref.ref(marker)
    last = {"n": -1, "marker": marker}
    marker.store = store  # store -> value -> marker -> store
    await put("last", last, "t1")
    expected["t1"].append(("last", last))

    seen = [r for r in gc.get_referents(store) if isinstance(r, (Key, dict)) and (type(r) is Key or "n" in r)]
    runs = [[x for k, v in order for x in ((k, v) if type(k) is Key else (v,))] for order in expected.values()]
    assert [id(r) for r in seen] in ([id(r) for r in runs[0] + runs[1]], [id(r) for r in runs[1] + runs[0]])
    del marker, last, store, put, expected, runs, seen
    gc.collect()
    assert gone() is None


async def test_content_bucket_follows_a_dict_through_churn_and_compaction():
    """Deleting most of a bucket (which compacts its table), storing deleted keys again and replacing kept ones:
    order, lookups, the snapshot reads, the keyword index and the substring search follow a dict doing the same."""
    store, model = InMemoryContentStore(), {}
    for i in range(400):
        c = chunk(f"k{i}", f"alpha w{i}")
        await store.store(c.id, c)
        model[c.id] = c
    gone = [f"k{i}" for i in range(400) if i % 4 != 1]
    for key in gone:
        assert await store.delete(key) is True
        del model[key]
    for i in range(0, 120, 6):  # deleted, then stored again: to the end
        c = chunk(f"k{i}", f"alpha again {i}")
        await store.store(c.id, c)
        model[c.id] = c
    for i in range(1, 400, 40):  # kept, replaced: in place
        c = chunk(f"k{i}", f"alpha replaced {i}")
        await store.store(c.id, c)
        model[c.id] = c
    values = await store.all()
    assert len(values) == len(model) and all(a is b for a, b in zip(values, model.values()))
    snapshot = store._bucket(None)
    assert list(snapshot) == list(model) and all(snapshot[k] is v for k, v in model.items())
    assert list(store._buckets) == ["__default__"] and list(store._buckets["__default__"]) == list(model)
    for key in gone:
        expected = model.get(key)
        assert await store.get(key) is expected
    assert await store.delete("k2") is False
    assert store.bm25_index.n_docs == len(model)
    assert [k for k, _ in await store.search_text("alpha", 1000)] == list(model)


@pytest.mark.parametrize("key", ["caf\u00e9", "lone \ud800 surrogate", "", "nul\x00inside", "\U0001f600"])
async def test_content_keys_are_any_text(key):
    store = InMemoryContentStore()
    await store.store(key, chunk(key))
    assert (await store.get(key)).id == key and list(store._bucket(None)) == [key]
    assert await store.delete(key) is True and await store.get(key) is None


async def test_content_lookups_with_keys_that_are_not_text():
    """A key the bucket cannot hold is found nowhere, as in a dict; an unhashable one is the dict's TypeError."""

    class Key(str):
        pass

    store = InMemoryContentStore()
    await store.store("1", chunk("1"))
    await store.store(Key("2"), chunk("2"))
    assert await store.get(1) is None and await store.delete(1) is False
    for call in (store.get(["1"]), store.delete({"1": 1})):
        with pytest.raises(TypeError, match="unhashable"):
            await call
    assert (await store.get("2")).id == "2"  # a str subclass key is found by its text
    assert type(next(iter(store._bucket(None).keys() - {"1"}))) is Key
    assert [c.id for c in await store.all()] == ["1", "2"]


async def test_a_cycle_through_a_content_key_of_a_str_subclass_is_collected():
    """A full pass skips the keys that are exact texts, never one that can hold a reference."""

    class Key(str):
        pass

    store = InMemoryContentStore()
    key = Key("k")
    key.store = store  # store -> key -> store
    await store.store(key, chunk("k"))
    await store.store("plain", chunk("plain"))
    gone = weakref.ref(key)
    del key, store
    gc.collect()
    assert gone() is None
