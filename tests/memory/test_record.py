"""The memory record: defaults, the dictionary form character for character, round trips and expiry."""
import collections
import copy
import datetime as dt
import gc
import json
import math
import pickle
import struct
import weakref

import pytest

from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import LifecycleState, MemoryType

NAIVE = dt.datetime(2024, 2, 29, 23, 59, 58, 123456)
IST = dt.timezone(dt.timedelta(hours=5, minutes=30))
ODD = dt.timezone(-dt.timedelta(hours=3, minutes=7, seconds=12))

FIELDS = [
    "id", "content", "memory_type", "tenant", "version", "metadata", "created_at", "updated_at", "category", "tags",
    "user_id", "session_id", "source_id", "source_type", "source_reliability", "is_confirmed", "is_disputed",
    "related_to", "derived_from", "contradicts", "supports", "importance_score", "confidence_score", "quality_score",
    "embedding", "ttl", "lifecycle", "previous_version", "accessed_at", "expires_at", "archived_at", "deleted_at",
    "needs_review", "is_archived", "is_deleted"]


def make(**kw):
    base = dict(id="m1", content="c", memory_type=MemoryType.FACT, tenant="t", version=1, metadata={},
                created_at=NAIVE, updated_at=NAIVE)
    base.update(kw)
    return MemoryRecord(**base)


def test_defaults_and_fresh_lists():
    a, b = make(), make()
    assert (a.category, a.user_id, a.session_id, a.source_reliability, a.lifecycle, a.embedding, a.ttl) == (
        "", "", None, 0.5, LifecycleState.CREATED, None, None)
    a.tags.append("x")
    a.related_to.append("y")
    assert b.tags == [] and b.related_to == []
    with pytest.raises(TypeError):
        MemoryRecord("i", "c", MemoryType.FACT, "t", 1, {}, NAIVE)  # updated_at missing


def test_to_dict_exact_form():
    r = make(created_at=dt.datetime(2024, 1, 2, 3, 4, 5), updated_at=dt.datetime(2024, 1, 2, 3, 4, 5, 7, tzinfo=IST),
             accessed_at=dt.datetime(2020, 1, 1, tzinfo=ODD), lifecycle=LifecycleState.ARCHIVED)
    d = r.to_dict()
    assert list(d) == FIELDS
    assert d["created_at"] == "2024-01-02T03:04:05"
    assert d["updated_at"] == "2024-01-02T03:04:05.000007+05:30"
    assert d["accessed_at"] == "2020-01-01T00:00:00-03:07:12"
    assert d["expires_at"] is None and d["deleted_at"] is None
    assert d["memory_type"] == "fact" and type(d["memory_type"]) is str
    assert d["lifecycle"] == "archived" and type(d["lifecycle"]) is str
    assert d["tags"] is r.tags and d["metadata"] is r.metadata
    # What a store persists as JSON text.
    assert json.dumps(d, ensure_ascii=False).startswith('{"id": "m1", "content": "c", "memory_type": "fact"')


ROUND_TRIPS = [
    pytest.param(dict(content="Grüße aus Köln — 東京 🚀 ΣΊΣΥΦΟΣ", tags=["ünï", "日本"], metadata={"ключ": "значение"},
                      user_id="usér", category="ç"), id="non-ascii"),
    pytest.param(dict(content="", tenant="", category="", session_id=None, embedding=None, ttl=None,
                      previous_version=None), id="empty-and-missing"),
    pytest.param(dict(version=2**70, importance_score=1.7976931348623157e308, confidence_score=5e-324,
                      quality_score=-0.0, source_reliability=-1e-300, ttl=2**63, embedding=[1e308, -1e-308, 0.0]),
                 id="extreme-numbers"),
    pytest.param(dict(created_at=dt.datetime(1, 1, 1), updated_at=dt.datetime(9999, 12, 31, 23, 59, 59, 999999),
                      accessed_at=dt.datetime(2024, 5, 6, 7, 8, 9, tzinfo=dt.timezone.utc),
                      expires_at=dt.datetime(2024, 5, 6, tzinfo=ODD), archived_at=NAIVE, deleted_at=NAIVE),
                 id="date-extremes-and-zones"),
    pytest.param(dict(lifecycle=LifecycleState.QUARANTINED, memory_type=MemoryType.SYSTEM, is_confirmed=True,
                      is_disputed=True, needs_review=True, is_archived=True, is_deleted=True,
                      related_to=["a"], derived_from=["b"], contradicts=["c"], supports=["d"]), id="flags-and-links"),
]


@pytest.mark.parametrize("fields", ROUND_TRIPS)
def test_round_trip(fields):
    r = make(**fields)
    back = MemoryRecord.from_dict(r.to_dict())
    assert back == r
    for name in ("created_at", "updated_at", "accessed_at", "expires_at"):
        a, b = getattr(r, name), getattr(back, name)
        assert (a is None) == (b is None)
        if a is not None:
            assert a.utcoffset() == b.utcoffset()
    # Through JSON text as well (what a store writes and reads), for JSON-representable values.
    if fields.get("version") != 2**70:
        assert MemoryRecord.from_dict(json.loads(json.dumps(r.to_dict()))) == r


def test_from_dict_defaults_and_present_none():
    r = MemoryRecord.from_dict({"id": "i", "content": "c", "memory_type": "preference",
                                "created_at": "2024-03-01", "updated_at": "2024-03-01 10:00:00.5Z", "extra": 1})
    assert (r.tenant, r.version, r.metadata, r.tags, r.source_reliability, r.importance_score, r.lifecycle) == (
        "default", 1, {}, [], 0.5, 0.0, LifecycleState.CREATED)
    assert r.memory_type is MemoryType.PREFERENCE
    assert r.created_at == dt.datetime(2024, 3, 1)
    assert r.updated_at == dt.datetime(2024, 3, 1, 10, 0, 0, 500000, tzinfo=dt.timezone.utc)
    assert r.accessed_at is None
    r = MemoryRecord.from_dict({"id": "i", "content": "c", "memory_type": "fact", "created_at": "2024-03-01",
                                "updated_at": "2024-03-01", "tags": None, "accessed_at": "", "expires_at": 0,
                                "archived_at": False, "deleted_at": "2024-03-02T00:00:00+01:00"})
    assert r.tags is None and r.accessed_at is None and r.expires_at is None and r.archived_at is None
    assert r.deleted_at.utcoffset() == dt.timedelta(hours=1)


@pytest.mark.parametrize("data, error, text", [
    ({"content": "c", "memory_type": "fact", "created_at": "bad", "updated_at": "x"}, KeyError, "id"),
    ({"id": "i", "memory_type": "fact"}, KeyError, "content"),
    ({"id": "i", "content": "c", "memory_type": "FACT", "created_at": "2024-01-01", "updated_at": "2024-01-01"},
     ValueError, "FACT"),
    ({"id": "i", "content": "c", "memory_type": "fact", "created_at": "2024-01-01", "updated_at": "2024-01-01",
      "lifecycle": None}, ValueError, "LifecycleState"),
    ({"id": "i", "content": "c", "memory_type": "fact", "created_at": "yesterday", "updated_at": "2024-01-01"},
     ValueError, "yesterday"),
    ({"id": "i", "content": "c", "memory_type": "fact", "created_at": NAIVE, "updated_at": "2024-01-01"},
     TypeError, ""),
    ({"id": "i", "content": "c", "memory_type": "fact", "created_at": "2024-01-01", "updated_at": "2024-01-01",
      "accessed_at": 12}, TypeError, ""),
])
def test_from_dict_failures(data, error, text):
    with pytest.raises(error) as info:
        MemoryRecord.from_dict(data)
    assert text in str(info.value)


# Stored and given date-time texts: what isoformat() writes, the other spellings fromisoformat
# reads, and texts it refuses. Each must read exactly as datetime.fromisoformat reads it (the same
# fields and zone, timezone.utc itself for a zero offset) or fail with its error and message.
STAMPS = [
    "2024-02-29T13:45:10", "2024-02-29T13:45:10.250000", "2024-02-29T13:45:10+00:00", "2024-02-29T13:45:10-08:00",
    "2024-02-29T13:45:10.000001+05:30:15", "2024-02-29", "2024-02-29 13:45:10", "2024-02-29T13:45", "2024-02-29T13:45Z",
    "2024-02-29T13:45:10Z", "2024-02-29T13:45:10.2", "2024-02-29T13:45:10,5", "2024-02-29T13:45:10.123456789",
    "2024-02-29T13:45:10+05", "2024-02-29T13:45:10-0530", "2024-02-29T13:45:10-00:00", "2024-02-29T13:45:10+00",
    "2024-02-29T13:45:10+23:59:59", "0001-01-01T00:00:00", "9999-12-31T23:59:59.999999", "2000-02-29",
    "2023-02-29", "1900-02-29", "2024-04-31", "2024-13-01", "0000-01-01", "2024-02-29T24:00:00",
    "2024-02-29T23:60:00", "2024-02-29T23:59:60", "2024-02-29T13:45:10+24:00", "2024-02-29T13:45:10+05:30:60",
    "", "2024", "2024-02-29T", "2024-02-29T13:45:10.", "2024-02-29T13:45:10 ", " 2024-02-29", "2024-02-29T13:45:10Zx",
    "2024-02-29T13:45:10z", "2024-02-29T13:45:10\x00", "2024-02-29\x00", "\uff12024-02-29", "2024-02-29T1\u0662:45:10",
    "2024-02-29\u2003T13:45:10", "20240229", "2024-W09-4", "2024-02-29x13:45:10", "2024-02-29T13", "2024-02-29T134510",
    "2024-02-29T13:45:10+053015", "2024-02-29T13:45:10+05:30:15.5", "2024-02-29T13:45:10.Z", "12024-02-29",
    "2024-02-29T13:45:10-00:00:00.000001", "2024-02-29T13:45.5",
]


def fromisoformat_outcome(text):
    try:
        return dt.datetime.fromisoformat(text), None
    except (ValueError, TypeError) as e:
        return None, e


class Text(str):
    pass


@pytest.mark.parametrize("text", STAMPS + [Text("2024-02-29T13:45:10"), Text("bad")])
def test_from_dict_reads_stamps_as_fromisoformat_does(text):
    want, error = fromisoformat_outcome(text)
    data = {"id": "i", "content": "c", "memory_type": "fact", "created_at": text, "updated_at": "2024-01-01",
            "accessed_at": text}
    if error is not None:
        with pytest.raises(type(error)) as info:
            MemoryRecord.from_dict(data)
        assert str(info.value) == str(error)
        return
    r = MemoryRecord.from_dict(data)
    for got in (r.created_at, r.accessed_at):
        assert type(got) is dt.datetime and got == want and got.tzinfo == want.tzinfo
        assert got.replace(tzinfo=None) == want.replace(tzinfo=None)
        assert (got.tzinfo is dt.timezone.utc) == (want.tzinfo is dt.timezone.utc)


@pytest.mark.parametrize("ttl, age_seconds, expired", [
    (None, 10**8, False), (0, 0.000001, True), (0, 0, False), (60, 60, False), (60, 60.000001, True),
    (60, 59, False), (0, -5, False)])
def test_is_expired_naive(local_now, ttl, age_seconds, expired):
    r = make(created_at=local_now - dt.timedelta(seconds=age_seconds), ttl=ttl)
    assert r.is_expired() is expired


def test_expires_at_plays_no_part(local_now):
    assert make(expires_at=dt.datetime(2000, 1, 1)).is_expired() is False


def test_aware_creation_time_is_compared_as_an_instant(local_now):
    # A record read back with an offset is tested against the same local clock reading, not refused.
    aware_now = local_now.astimezone()
    old = make(created_at=(aware_now - dt.timedelta(seconds=120)).astimezone(IST), ttl=60)
    fresh = make(created_at=(aware_now - dt.timedelta(seconds=30)).astimezone(dt.timezone.utc), ttl=60)
    assert old.is_expired() is True and fresh.is_expired() is False


def test_expiry_follows_the_package_clock(clock, local_now):
    r = make(created_at=local_now, ttl=60)
    clock.advance(60)
    assert r.is_expired() is False
    clock.advance(0.001)
    assert r.is_expired() is True


def test_real_clock_default():
    assert make(created_at=dt.datetime.now() - dt.timedelta(hours=1), ttl=60).is_expired() is True
    assert make(created_at=dt.datetime.now(), ttl=3600).is_expired() is False


def test_nan_score_survives_to_dict():
    d = make(importance_score=math.nan).to_dict()
    assert math.isnan(d["importance_score"])


# Records that cost what their data holds: lists, dict and vector made on first read, and a record
# holding no container left out of the cyclic collector.

MINIMAL = {"id": "m1", "content": "c", "memory_type": "fact", "created_at": "2024-01-01T00:00:00",
           "updated_at": "2024-01-01T00:00:00"}
RELATIONS = ["tags", "related_to", "derived_from", "contradicts", "supports"]


class Marker:
    pass


def bare():
    """A record holding no container: what from_dict and the stores give for empty ones."""
    return MemoryRecord.from_dict(MINIMAL)


@pytest.mark.parametrize("change, tracked", [
    (lambda r: None, False),
    (lambda r: r.id, False),
    (lambda r: setattr(r, "importance_score", 0.9), False),
    (lambda r: setattr(r, "lifecycle", LifecycleState.ARCHIVED), False),  # enumeration members are for good
    (lambda r: setattr(r, "embedding", [0.5, 1.5]), False),                # packed: no object held
    (lambda r: r.metadata, True),                                          # reading makes the dict
    (lambda r: r.supports, True),
    (lambda r: setattr(r, "tags", []), True),
    (lambda r: setattr(r, "metadata", {}), True),
    (lambda r: (setattr(r, "embedding", [0.5]), r.embedding), True),
    (lambda r: r.to_dict(), True),                                         # hands out the record's own
    (lambda r: setattr(r, "category", Marker()), True),
], ids=["untouched", "read-id", "set-score", "set-lifecycle", "set-embedding", "read-metadata", "read-supports",
        "set-tags", "set-metadata", "read-embedding", "to_dict", "set-object"])
def test_a_record_holding_no_container_is_not_tracked(change, tracked):
    r = bare()
    assert not gc.is_tracked(r)
    change(r)
    assert gc.is_tracked(r) is tracked


def test_records_given_containers_are_tracked():
    assert gc.is_tracked(make())  # metadata={} given: kept as that very dict
    assert gc.is_tracked(make(metadata=None, tags=[]))
    assert not gc.is_tracked(make(metadata=None))


@pytest.mark.parametrize("build", [bare, make], ids=["bare", "given-dict"])
@pytest.mark.parametrize("close", [
    lambda r: r.metadata.__setitem__("self", r),
    lambda r: r.to_dict()["metadata"].__setitem__("self", r),
    lambda r: r.tags.append(r),
    lambda r: setattr(r, "category", [r]),
], ids=["metadata", "to_dict", "tags", "attribute"])
def test_cycles_through_a_record_are_collected(build, close):
    r, marker = build(), Marker()
    close(r)
    r.related_to.append(marker)
    alive = weakref.ref(marker)
    del r, marker
    gc.collect()
    assert alive() is None


def _stored(**fields):
    """A record as the SQLite store decodes it, back from a file of its own."""
    import asyncio
    import tempfile

    from quarlo.memory.backend.sqlite import SQLiteBackend

    async def round_trip(path):
        store = SQLiteBackend(path)
        try:
            await store.put(make(**fields))
            return await store.get("m1", "t")
        finally:
            store.close()

    with tempfile.TemporaryDirectory() as tmp:
        return asyncio.run(round_trip(f"{tmp}/memory.db"))


def _reassigned(r, box):
    r.category = [r]
    r.category = "text"  # the list dropped: the field holds a text again
    r.category = box
    return r


# Each way a record comes to hold a container, returned as (record, container): the record's traverse
# skips the fields it holds atomic values in, so each way must leave the container's field visited.
HOLDING = {
    "constructor": lambda box: (make(category=box), box),
    "setattr": lambda box: (_set(make(), "category", box), box),
    "setattr-untracked": lambda box: (_set(bare(), "user_id", box), box),
    "str-list-str-list": lambda box: (_reassigned(make(), box), box),
    "read-tags": lambda box: (lambda r: (r, r.tags))(bare()),
    "read-metadata": lambda box: (lambda r: (r, r.metadata))(bare()),
    "read-embedding": lambda box: (lambda r: (r, r.embedding))(_set(bare(), "embedding", [0.5])),
    "to_dict": lambda box: (lambda r: (r, r.to_dict()["supports"]))(bare()),
    "to_dict-metadata": lambda box: (lambda r: (r, r.to_dict()["metadata"]))(bare()),
    "from_dict": lambda box: (MemoryRecord.from_dict(dict(MINIMAL, source_type=box)), box),
    "from_dict-metadata": lambda box: (MemoryRecord.from_dict(dict(MINIMAL, metadata={"n": box})), box),
    "store-metadata": lambda box: (lambda r: (r, r.metadata["n"]))(_stored(metadata={"n": [1]})),
    "store-setattr": lambda box: (_set(_stored(), "source_id", box), box),
    "copy": lambda box: (copy.copy(make(category=box)), box),
    "copy-setattr": lambda box: (_set(copy.copy(make()), "category", box), box),
    "deepcopy": lambda box: (lambda r: (r, r.category))(copy.deepcopy(make(category=["x"]))),
    "pickle": lambda box: (lambda r: (r, r.category))(pickle.loads(pickle.dumps(make(category=["x"])))),
}


def _set(r, name, value):
    setattr(r, name, value)
    return r


@pytest.mark.parametrize("way", HOLDING.values(), ids=HOLDING.keys())
def test_a_cycle_through_any_field_is_collected_however_the_field_came_to_hold_it(way):
    r, box = way([])
    marker = Marker()
    if isinstance(box, dict):
        box.update(self=r, marker=marker)
    else:
        box += [r, marker]
    assert gc.is_tracked(r)
    alive, record = weakref.ref(marker), weakref.ref(r)
    del r, box, marker
    gc.collect()
    assert alive() is None and record() is None


@pytest.mark.parametrize("start", [bare, make], ids=["bare", "given-dict"])
def test_a_field_set_back_to_a_text_and_again_to_a_list_is_visited_as_it_holds(start):
    r, first, second = start(), [], []
    r.category = first
    assert first in gc.get_referents(r)
    r.category = "text"
    assert first not in gc.get_referents(r)
    r.category = second
    second.append(r)
    assert second in gc.get_referents(r)
    alive = weakref.ref(r)
    del r, second
    gc.collect()
    assert alive() is None


def test_lazy_containers_as_the_user_sees_them():
    r = bare()
    assert r == make(tenant="default", metadata={}, created_at=dt.datetime(2024, 1, 1),
                     updated_at=dt.datetime(2024, 1, 1))
    assert "metadata={}" in repr(r) and "tags=[], " in repr(r) and "supports=[], " in repr(r)
    first = r.tags
    assert first == [] and r.tags is first and r.to_dict()["tags"] is first
    r.metadata["k"] = 1
    assert r.to_dict()["metadata"] is r.metadata == {"k": 1}
    given, links = {"k": [1]}, ["a"]
    kept = make(metadata=given, related_to=links)
    assert kept.metadata is given and kept.related_to is links and kept.to_dict()["metadata"] is given
    a, b = bare(), bare()
    for name in RELATIONS:
        getattr(a, name).append("x")
        assert getattr(a, name) == ["x"] and getattr(b, name) == []


@pytest.mark.parametrize("dup", [copy.copy, copy.deepcopy, lambda r: pickle.loads(pickle.dumps(r))],
                         ids=["copy", "deepcopy", "pickle"])
def test_copies_of_an_untouched_record(dup):
    r = bare()
    twin = dup(r)
    assert twin == r and twin is not r and not gc.is_tracked(r)
    assert twin.metadata == {} and twin.tags == [] and twin.embedding is None
    twin.tags.append("x")
    twin.metadata["k"] = 1
    assert r.tags == [] and r.metadata == {}


def test_deep_copies_keep_containers_apart():
    full = make(tags=["a"], metadata={"k": [1]})
    deep = copy.deepcopy(full)
    assert deep == full and deep.tags is not full.tags and deep.metadata is not full.metadata


def _bits(values):
    return [struct.pack("<d", v) for v in values]


@pytest.mark.parametrize("vector", [
    [0.5, -0.25, 1.0],                                                      # exactly float32
    [0.1, 1e-300, 3.4028234663852886e38 * 2, 16777217.0],                   # need 8 bytes
    [-0.0, 0.0, math.inf, -math.inf],
    [struct.unpack("<d", struct.pack("<Q", 0x7FF8000000000001))[0], math.nan, -math.nan],  # NaN payloads
], ids=["float32", "float64", "signed-zero-inf", "nan-bits"])
def test_embedding_keeps_exact_values(vector):
    r = bare()
    r.embedding = list(vector)
    assert not gc.is_tracked(r)
    for form in (r.to_dict()["embedding"], pickle.loads(pickle.dumps(r)).embedding, r.embedding):
        assert _bits(form) == _bits(vector)
    assert r.embedding is r.embedding  # kept once read
    assert [type(v) for v in r.embedding] == [float] * len(vector)


@pytest.mark.parametrize("value", [[], [1, 2], [0.5, 1], (0.5,), None, "text"])
def test_embedding_other_values_are_kept_as_given(value):
    assert make(embedding=value).embedding is value


class _Meta(dict):
    pass


# Containers other than plain lists and dicts go through the store's general JSON writer: its text
# must stay json.dumps's own, byte for byte, since stored rows are compared and read back by others.
@pytest.mark.parametrize("metadata", [
    _Meta(name="Zo\u00eb \u65e5\u672c \U0001f600", score=0.1 + 0.2, big=1e16, small=1.5e-05, n=-0.0),
    _Meta(nested={"a": [1, 2.5, None, True, {"b": ("t", "u")}]}, **{"k\u00e9y": "\x00\x1f\"\\"}),
    collections.OrderedDict([("z", 1), ("a", [float("inf"), -float("inf")])]),
    _Meta({1: "int key", 2.5: "float key", None: "none key", False: "bool key"}),
])
def test_sqlite_store_writes_other_mappings_as_json_dumps_does(tmp_path, metadata):
    import asyncio
    import sqlite3

    from quarlo.memory.backend.sqlite import SQLiteBackend

    async def put(path):
        store = SQLiteBackend(path)
        try:
            await store.put(make(metadata=metadata))
        finally:
            store.close()

    path = str(tmp_path / "memory.db")
    asyncio.run(put(path))
    with sqlite3.connect(path) as db:
        (stored,) = db.execute("SELECT metadata_json FROM memory_records WHERE id = 'm1'").fetchone()
    assert stored == json.dumps(metadata)
