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
    (0, ["new", "old"]), (5, ["new"]), (math.inf, ["new", "old"]), (2**63 - 1, ["new", "old"]),
    (2**64, ["new", "old"]), (-1, []), (-math.inf, []), (-(2**64), []),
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


async def test_within_days_of_nan_is_refused_naming_it(store):
    await store.put(make_record("new", "t"))
    with pytest.raises(ValueError, match=r"^within_days must be a number, not nan$"):
        await store.query(tenant="t", within_days=math.nan)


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
