"""One rule on every memory store: what `put` refuses and with what text, how an expired record is
seen by `get` and `count`, and how edge-case embeddings come back. PostgreSQL and Redis run on the
private servers of servers.py, Qdrant on the loopback stand-in of test_qdrant.py."""
import copy
import gc
import math
import re
import weakref

import pytest

from quarlo.memory.record import MemoryRecord

from .conftest import KINDS, make_record

ALL = KINDS


@pytest.fixture(params=ALL)
async def store(request, open_store):
    return await open_store(request.param)


def surrogate_message(field, code="U+D800", index=5):
    return (rf"^record 'r1': {field} holds a lone surrogate \({re.escape(code)} at index {index}\), which has no "
            r"UTF-8 form; stored text must be valid Unicode, without unpaired surrogates \(U\+D800-U\+DFFF\)$")


@pytest.mark.parametrize("fields, where, code, index", [
    ({"content": "lone \ud800 surrogate"}, "content", "U+D800", 5),
    ({"user_id": "users\udfff"}, "user_id", "U+DFFF", 5),
    ({"metadata": {"note": ["ok", "bad \ud800 text"]}}, r"metadata\['note'\]\[1\]", "U+D800", 4),
    ({"metadata": {"k\ud800ey": 1}}, r"metadata key 'k\\ud800ey'", "U+D800", 1),
    ({"tags": ["fine", "t\ud800"]}, r"tags\[1\]", "U+D800", 1),
])
async def test_text_without_utf8_form_is_refused_at_put(store, fields, where, code, index):
    rec = make_record("r1", "t", **fields)
    with pytest.raises(ValueError, match=surrogate_message(where, code, index)):
        await store.put(rec)
    assert await store.get("r1", "t") is None and await store.count() == 0


async def test_refused_put_keeps_the_previous_version(store):
    await store.put(make_record("r1", "t", content="first"))
    with pytest.raises(ValueError, match="^record 'r1': content holds a lone surrogate"):
        await store.put(make_record("r1", "t", content="x\ud800"))
    assert (await store.get("r1", "t")).content == "first"


@pytest.mark.parametrize("embedding", [[1e308] * 8, [0.5, float("nan")] + [0.0] * 6,
                                       [float("-inf")] + [0.0] * 7, [0.0] * 7 + [10 ** 400]])
async def test_embedding_outside_single_precision_is_refused(store, embedding):
    bad = next(x for x in embedding if not (isinstance(x, float) and math.isfinite(x) and abs(x) < 1e38))
    with pytest.raises(ValueError, match=r"^record 'r1': embedding\[\d\] is .*, which no vector index holds; "
                                         r"embedding components must be finite numbers of magnitude at most "
                                         r"3\.4028234663852886e\+38 \(single precision\)$") as info:
        await store.put(make_record("r1", "t", embedding=embedding))
    assert repr(bad) in str(info.value)
    assert await store.count() == 0


@pytest.mark.parametrize("kind", ["sqlite", "postgres", "redis", "qdrant"])
async def test_empty_and_extreme_embeddings_round_trip_alike(open_store, kind):
    store = await open_store(kind)
    top = [3.4028234663852886e38, -1e-300, 0.0, 1.5, -2.0, 1e-45, 7.0, 3.0]
    await store.put(make_record("e", "t", embedding=[]))
    await store.put(make_record("x", "t", embedding=top))
    assert (await store.get("e", "t")).embedding is None  # an empty embedding is no embedding
    assert (await store.get("x", "t")).embedding == top


async def test_in_memory_store_hands_back_the_callers_record(open_store):
    store = await open_store("memory")
    rec = make_record("e", "t", embedding=[])
    await store.put(rec)
    assert await store.get("e", "t") is rec


# ---- vectors: one rule on every store that keeps or searches them ----


class _MemoryVectors:
    """A memory store as a store of vectors: one record per key, the vector its embedding. Its vectors
    are single precision, as the float32 indexes behind PostgreSQL and Qdrant hold them."""

    stored_as, single = "embedding", True

    def __init__(self, store):
        self.store = store
        self.searches = hasattr(store, "search")

    async def put(self, key, vector):
        await self.store.put(make_record(key, "t", embedding=vector))

    async def keys(self):
        return sorted(r.id for r in await self.store.query(tenant="t"))

    async def search(self, vector, limit=10):
        return [r.id for r in await self.store.search(vector, tenant="t", limit=limit)]


class _KnowledgeVectors:
    """The knowledge runtime's in-memory vector store, double precision throughout."""

    stored_as, single, searches = "value", False, True

    def __init__(self):
        from quarlo.runtime.knowledge import InMemoryVectorStore

        self.store = InMemoryVectorStore()

    async def put(self, key, vector):
        await self.store.store(key, vector, {"key": key}, tenant="t")

    async def keys(self):
        return sorted(m["key"] for m in await self.store.all(tenant="t"))

    async def search(self, vector, limit=10):
        return [k for k, _ in await self.store.search(vector, limit, tenant="t")]


VECTOR_STORES = ALL + ["knowledge"]
SEARCHING = ["sqlite", "postgres", "qdrant", "knowledge"]


async def _vectors(kind, open_store):
    return _KnowledgeVectors() if kind == "knowledge" else _MemoryVectors(await open_store(kind, pgvector=True))


A, B = [1.0] + [0.0] * 7, [0.0, 1.0] + [0.0] * 6
_SINGLE = r" of magnitude at most 3\.4028234663852886e\+38 \(single precision\)"


def _refusal(name, bad, single):
    """The refusal of `bad` at index 1 of a vector named `name`, or None where the store keeps it."""
    if single:  # a memory store's put words it as the store's own rule
        return (rf"{name}\[1\] is {re.escape(repr(bad))}, which no (vector index holds|similarity orders); \w+ "
                rf"components must be finite numbers{_SINGLE}$")
    if isinstance(bad, float) and math.isfinite(bad):
        if bad < 1e154:
            return None  # a double squares it: kept, and found
        return (rf"^{name} is too large for a similarity: its norm overflows a double \({name}\[1\] is "
                rf"{re.escape(repr(bad))}\); scale it down$")
    return rf"^{name}\[1\] is {re.escape(repr(bad))}, which no similarity orders; vector components must be finite numbers$"


# Components no cosine can take: with one, the norm and every similarity are NaN or 0, and a ranking
# by them is arbitrary. 3.5e38 is past single precision (the memory stores' vectors), 1e200 squares
# past a double, 10**400 is past a double itself.
UNORDERED = [math.nan, math.inf, -math.inf, 3.5e38, 1e200, 10 ** 400]
UNORDERED_IDS = ["nan", "inf", "-inf", "past-float32", "norm-past-a-double", "past-a-double"]


@pytest.mark.parametrize("bad", UNORDERED, ids=UNORDERED_IDS)
@pytest.mark.parametrize("kind", VECTOR_STORES)
async def test_a_vector_no_similarity_orders_is_refused_where_it_enters(open_store, kind, bad):
    vectors = await _vectors(kind, open_store)
    await vectors.put("a", A)
    vector = [0.5, bad] + [0.0] * 6
    stored, searched = _refusal(vectors.stored_as, bad, vectors.single), _refusal("embedding", bad, vectors.single)
    if kind == "postgres" and isinstance(bad, float) and not math.isfinite(bad):
        # PostgreSQL's search words a NaN or an infinity as its vector literal does.
        searched = (rf"^embedding contains a non-finite component \({re.escape(repr(bad))}\); pgvector distance "
                    rf"ordering requires finite floats$")
    if stored is None:
        await vectors.put("b", vector)
        assert await vectors.keys() == ["a", "b"] and await vectors.search(vector) == ["b", "a"]
        return
    with pytest.raises(ValueError, match=stored):
        await vectors.put("b", vector)
    assert await vectors.keys() == ["a"]
    if vectors.searches:
        with pytest.raises(ValueError, match=searched if searched.startswith("^") else "^" + searched):
            await vectors.search(vector)
        assert await vectors.search(A) == ["a"]  # the store goes on as before


EMPTIED_BY_ITS_COMPONENT = """
import asyncio, sys
from quarlo.memory.backend.sqlite import SQLiteBackend
from quarlo.runtime.knowledge import InMemoryVectorStore

class Empties(float):
    def __float__(self):
        self.vector.clear()
        return 1.0

def vector():
    v = [0.0] * 200
    component = Empties(1.0)
    component.vector = v
    v[0] = component
    return v

async def main():
    memory, knowledge = SQLiteBackend(sys.argv[1]), InMemoryVectorStore()
    print(len(await memory.search(vector())), len(await knowledge.search(vector(), 5)))

asyncio.run(main())
"""


def test_a_query_vector_emptied_by_its_own_component_is_read_as_given(tmp_path):
    # The component's __float__ clears the list it sits in: the search reads the components it was
    # given, and the host lives.
    from package_copy import run_child

    assert run_child(EMPTIED_BY_ITS_COMPONENT, tmp_path / "m.db").split() == ["0", "0"]


@pytest.mark.parametrize("query", [[], [0.0] * 8, [-0.0] * 8, [0] * 8], ids=["empty", "zeros", "negative-zeros", "int-zeros"])
@pytest.mark.parametrize("kind", SEARCHING)
async def test_a_query_without_direction_matches_nothing_on_every_store(open_store, kind, query):
    vectors = await _vectors(kind, open_store)
    await vectors.put("a", A)
    await vectors.put("b", B)
    assert await vectors.search(query) == []
    assert await vectors.search(A) == ["a", "b"]


@pytest.mark.parametrize("limit", [2**63 - 1, 2**64], ids=["2**63-1", "2**64"])
@pytest.mark.parametrize("kind", SEARCHING)
async def test_a_search_limit_past_any_size_is_the_largest(open_store, kind, limit):
    vectors = await _vectors(kind, open_store)
    await vectors.put("a", A)
    await vectors.put("b", B)
    assert await vectors.search(A, limit) == ["a", "b"]


@pytest.mark.parametrize("limit", [2**63 - 1, 2**64], ids=["2**63-1", "2**64"])
async def test_a_query_limit_past_any_size_is_the_largest(store, limit):
    from quarlo.memory.feedback import Feedback, FeedbackType

    await store.put(make_record("a", "t"))
    await store.put(make_record("b", "t"))
    assert sorted(r.id for r in await store.query(tenant="t", limit=limit)) == ["a", "b"]
    if hasattr(store, "list_feedback"):
        await store.put_feedback(Feedback(id="f", result_id="a", type=FeedbackType.RELEVANT), tenant="t")
        assert [f.id for f in await store.list_feedback("t", limit=limit)] == ["f"]


class _Embedder:
    def __init__(self, vector):
        self.vector = vector

    async def embed(self, text):
        return list(self.vector)


@pytest.mark.parametrize("given", [[math.nan] + [0.0] * 7, [math.inf] + [0.0] * 7, [0.0] * 8, [1e200] * 8],
                         ids=["nan", "inf", "zeros", "norm-past-a-double"])
@pytest.mark.parametrize("kind", ALL)
async def test_an_embedder_vector_without_a_cosine_leaves_semantic_search_unscored(open_store, kind, given):
    """The embedder's vector, not the caller's: it is no usable query vector, and the semantic side
    answers as for an embedder that cannot embed yet (every record, unscored), on every store."""
    from quarlo.memory.plan import MemoryPlan, StrategyType
    from quarlo.memory.policy import MemoryPolicy
    from quarlo.memory.repositories import MemoryReadRepository
    from quarlo.memory.strategy import SemanticStrategy

    store = await open_store(kind, pgvector=True)
    await store.put(make_record("a", "t", embedding=A))
    await store.put(make_record("b", "t", embedding=B))
    plan = MemoryPlan(strategy=StrategyType.SEMANTIC, query="q", top_k=5)
    hits = await SemanticStrategy(_Embedder(given)).retrieve(plan, MemoryPolicy.for_tenant("t"), MemoryReadRepository(store))
    assert sorted(h.entry.id for h in hits) == ["a", "b"] and [h.score for h in hits] == [0.0, 0.0]


async def test_expired_record_is_neither_read_nor_counted(store):
    await store.put(make_record("gone", "t", ttl=-1))
    await store.put(make_record("live", "t", ttl=3600))
    await store.put(make_record("kept", "u"))
    assert await store.get("gone", "t") is None
    assert await store.count("t") == 1 and await store.count() == 2
    assert [r.id for r in await store.get_batch(["gone", "live"])] == ["live"]


@pytest.mark.parametrize("fields, where, accepted", [
    ({"tags": ["a\x00b"]}, r"tags\[0\]", "a NUL character"),
    ({"metadata": {"n": "x\x00"}}, r"metadata\['n'\]", "a NUL character"),
    ({"metadata": {"k\x00": 1}}, r"metadata key 'k\\x00'", "a NUL character"),
    ({"content": "nul\x00byte"}, "content", "a NUL character"),
    ({"metadata": {"score": float("nan")}}, r"metadata\['score'\]", "nan"),
    ({"metadata": {"score": [1.0, float("inf")]}}, r"metadata\['score'\]\[1\]", "inf"),
])
async def test_postgres_refuses_what_it_cannot_store_with_a_clear_error(open_store, fields, where, accepted):
    store = await open_store("postgres")
    with pytest.raises(ValueError, match=rf"^record 'r1': {where} holds {accepted}") as info:
        await store.put(make_record("r1", "t", **fields))
    assert "PostgreSQL" in str(info.value) and "accept" in str(info.value)
    assert await store.count() == 0


@pytest.mark.parametrize("kind, ttl, bound, holder", [
    ("redis", 10 ** 30, 10 ** 15, "what a Redis expiry holds"),
    ("redis", -(10 ** 16), 10 ** 15, "what a Redis expiry holds"),
    ("postgres", 10 ** 30, 2 ** 31, "a PostgreSQL INTEGER"),
    ("postgres", 2 ** 31, 2 ** 31, "a PostgreSQL INTEGER"),
])
async def test_ttl_beyond_what_a_store_holds_is_a_clear_error(open_store, kind, ttl, bound, holder):
    store = await open_store(kind)
    low, high = (-bound, bound) if kind == "redis" else (-bound, bound - 1)
    with pytest.raises(ValueError, match=rf"^record 'r1': ttl {ttl} is out of range; ttl must be None or a whole "
                                         rf"number of seconds between {low} and {high} \({holder}\)$"):
        await store.put(make_record("r1", "t", ttl=ttl))
    assert await store.count() == 0
    await store.put(make_record("r1", "t", ttl=high))
    assert (await store.get("r1", "t")).ttl == high


@pytest.mark.parametrize("within_days, kept", [
    (0, ["new", "old"]), (5, ["new"]), (None, ["new", "old"]), (2**63 - 1, ["new", "old"]),
    (2**64, ["new", "old"]), (-1, []), (-(2**64), []),
])
async def test_within_days_bounds_alike_on_every_store(store, within_days, kept):
    """0 bounds nothing; a bound further back than any date keeps every record (it overflowed the date
    arithmetic before); a negative one lies ahead and keeps none."""
    import datetime as dt

    now = dt.datetime.now()
    await store.put(make_record("new", "t", created_at=now - dt.timedelta(days=1)))
    await store.put(make_record("old", "t", created_at=now - dt.timedelta(days=30)))
    got = await store.query(tenant="t", within_days=within_days)
    assert sorted(r.id for r in got) == kept


@pytest.mark.parametrize("within_days", [math.nan, math.inf, -math.inf, 1.5, "1", True])
async def test_within_days_of_no_whole_number_is_refused_naming_it(store, within_days):
    # A whole number of days: a float (an infinity too), text or a bool is refused on every store alike.
    await store.put(make_record("new", "t"))
    with pytest.raises(TypeError, match=r"^within_days must be an int or None, not "):
        await store.query(tenant="t", within_days=within_days)


# ---- records read back cost what their data costs ----

SERVER_STORES = ["postgres", "redis", "qdrant"]
LISTS = ("tags", "related_to", "derived_from", "contradicts", "supports")


@pytest.mark.parametrize("kind", SERVER_STORES)
@pytest.mark.parametrize("fields, tracked", [
    (dict(), False),
    (dict(metadata={"k": "v", "n": 1}, tags=["x", "y"], related_to=["b"], supports=["c"], embedding=[0.5, -1.0] * 4),
     False),
    (dict(metadata={"k": [1]}), True),  # a nested container could close a cycle
    (dict(tags=[["x"]]), True),
], ids=["empty", "atomic-containers", "nested-dict", "nested-list"])
async def test_records_read_back_hold_no_container_the_collector_must_see(open_store, kind, fields, tracked):
    store = await open_store(kind)
    rec = make_record("a", "t", **fields)
    await store.put(rec)
    got, (listed,) = await store.get("a", "t"), await store.query(tenant="t")
    assert gc.is_tracked(got) is tracked and gc.is_tracked(listed) is tracked
    assert got == rec == listed and got.to_dict() == rec.to_dict()
    assert gc.is_tracked(got)  # to_dict handed out its own containers


@pytest.mark.parametrize("kind", SERVER_STORES)
async def test_writing_a_record_out_makes_nothing(open_store, kind):
    store = await open_store(kind)
    # No metadata or lists given: the record makes them on first read; its vector is held packed.
    data = {k: v for k, v in make_record("a", "t", embedding=[0.25] * 8).to_dict().items()
            if k not in ("metadata",) + LISTS}
    rec = MemoryRecord.from_dict(data)
    assert not gc.is_tracked(rec)
    await store.put(rec)
    assert not gc.is_tracked(rec)
    got = await store.get("a", "t")
    assert got == rec and got.tags == [] == rec.tags and got.metadata == {} and got.embedding == [0.25] * 8


class _Marker:
    pass


@pytest.mark.parametrize("kind", SERVER_STORES)
@pytest.mark.parametrize("shared", [
    lambda r: r.metadata,
    lambda r: r.to_dict()["metadata"],
    lambda r: copy.copy(r).metadata,  # the copy shares the dict
], ids=["attribute", "to_dict", "copy"])
async def test_cycles_through_a_read_back_record_are_collected(open_store, kind, shared):
    store = await open_store(kind)
    await store.put(make_record("a", "t", metadata={"k": "v"}, tags=["x"]))
    got, marker = await store.get("a", "t"), _Marker()
    assert not gc.is_tracked(got)
    d = shared(got)
    d["self"], d["marker"] = got, marker
    alive = weakref.ref(marker)
    del got, marker, d
    gc.collect()
    assert alive() is None


class _Emptying:
    """A vector component whose float() first empties the vector holding it (then allocates, so that
    freed memory is reused at once), then answers its value."""

    def __init__(self, value):
        self.value, self.vector = value, None

    def __float__(self):
        if self.vector is not None:
            self.vector.clear()
        [bytearray(48) for _ in range(64)]
        return float(self.value)


def _emptying(vector):
    items = [_Emptying(x) for x in vector]
    for item in items:
        item.vector = items
    return items


@pytest.mark.parametrize("kind", VECTOR_STORES)
async def test_a_vector_its_own_components_empty_is_read_as_it_was(open_store, kind):
    """The row of components is read once, as it was when the read began: a search answers as for the
    numbers its components gave, and a store keeps those numbers or refuses the row (a store that
    files vectors as JSON) with a TypeError, staying as it was."""
    vectors = await _vectors(kind, open_store)
    await vectors.put("a", A)
    await vectors.put("c", [0.6, 0.8] + [0.0] * 6)
    if vectors.searches:
        assert await vectors.search(_emptying(B)) == await vectors.search(B) == ["c", "a"]
    try:
        await vectors.put("b", _emptying(B))
    except TypeError:
        assert await vectors.keys() == ["a", "c"]
    else:
        assert await vectors.keys() == ["a", "b", "c"]
        if vectors.searches:
            assert (await vectors.search(B))[0] == "b"
    if vectors.searches:
        assert (await vectors.search(A))[0] == "a"  # the store goes on as before
