"""The storage contract, parse_temporal_bound and the in-memory store."""
import datetime as dt
import inspect

import pytest

from quarlo.errors.memory import MemoryOperationError
from quarlo.memory.backend import InMemoryBackend, MemoryBackend, parse_temporal_bound
from quarlo.memory.entry import MemoryEntry
from quarlo.memory.feedback import Feedback, FeedbackType
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType

from .conftest import make_record

OLD = dt.datetime.now() - dt.timedelta(hours=1)


class Minimal(MemoryBackend):
    def __init__(self):
        self.rows = []

    async def put(self, record):
        self.rows.append(record)

    async def get(self, id, tenant=None):
        return None

    async def get_batch(self, ids):
        return []

    async def delete(self, id, tenant=None):
        return False

    async def query(self, *, tenant=None, types=None, after=None, before=None, within_days=None, limit=None):
        return [r for r in self.rows if tenant is None or r.tenant == tenant]

    async def count(self, tenant=None):
        return 0

    async def entries(self, *, tenant=None):
        return []

    async def delete_expired(self, tenant=None):
        return 0

    async def clear(self, tenant=None):
        return 0


@pytest.mark.parametrize("text, expected", [
    ("2024-05-01", dt.datetime(2024, 5, 1)),
    ("2024-05-01T10:30:00", dt.datetime(2024, 5, 1, 10, 30)),
    ("2024-05-01 10:30:00", dt.datetime(2024, 5, 1, 10, 30)),
    ("", None), ("yesterday", None), (" 2024-05-01", None), (None, None), (dt.datetime(2024, 5, 1), None),
])
def test_parse_temporal_bound(text, expected):
    assert parse_temporal_bound(text) == expected


@pytest.mark.parametrize("suffix", ["+00:00", "Z"])
def test_parse_temporal_bound_converts_offsets_to_local(suffix):
    got = parse_temporal_bound("2024-05-01T10:30:00.250000" + suffix)
    want = dt.datetime(2024, 5, 1, 10, 30, 0, 250000, tzinfo=dt.timezone.utc).astimezone().replace(tzinfo=None)
    assert got == want and got.tzinfo is None


async def test_interface_defaults_and_refusals():
    with pytest.raises(TypeError):
        type("Half", (MemoryBackend,), {})()
    store = Minimal()
    assert [store.supports_vector_search, store.supports_feedback_persistence, store.supports_policy_persistence,
            store.supports_ordered_query] == [False] * 4
    a, b = make_record("x", "a"), make_record("y", "b")
    await store.put(a)
    await store.put(b)
    assert await store.query_candidates(tenant="a") == [a]
    with pytest.raises(TypeError):
        await store.query_candidates(bogus=1)
    with pytest.raises(NotImplementedError) as e:
        await store.tenants()
    assert str(e.value).startswith("Minimal does not enumerate tenants. Implement `tenants()`")
    assert inspect.iscoroutinefunction(MemoryBackend.put)
    assert isinstance(InMemoryBackend(), MemoryBackend) and issubclass(InMemoryBackend, MemoryBackend)


async def test_in_memory_identity_order_and_tenants():
    s = InMemoryBackend()
    r1, r2 = make_record("x", "a"), make_record("x", "b")
    await s.put(r1)
    await s.put(r2)
    await s.put(make_record("y", ""))
    assert await s.get("x", "a") is r1 and await s.get("x", tenant="b") is r2
    assert await s.get("y", "") is not None
    assert await s.tenants() == ["", "a", "b"]
    # The id is held by two tenants: a point operation without a tenant does not pick one.
    for op in (s.get, s.delete):
        with pytest.raises(MemoryOperationError) as e:
            await op("x")
        assert e.value.code == "MEMORY_AMBIGUOUS_ID"
    assert await s.count() == 3
    assert await s.get_batch(["x", "x", "nope"]) == [r1, r2]
    newer = make_record("x", "a", content="second")
    await s.put(newer)
    assert [r.id for r in await s.entries()] == ["x", "x", "y"] and (await s.entries(tenant="a"))[0] is newer
    assert await s.clear("a") == 1
    assert await s.get("x") is r2
    assert await s.delete("x") is True and await s.delete("x") is False


async def test_in_memory_expiry():
    s = InMemoryBackend()
    live, dead = make_record("live", "t"), make_record("dead", "t", created_at=OLD, ttl=60)
    await s.put(live)
    await s.put(dead)
    assert await s.get("dead", "t") is None
    assert await s.count() == 1 and len(await s.entries()) == 2
    assert await s.query() == [live]
    assert await s.delete_expired("other") == 0
    assert await s.delete_expired() == 1 and await s.count() == 1
    await s.put(dead)
    assert await s.clear() == 2


async def test_in_memory_query_filters():
    s = InMemoryBackend()
    base = dt.datetime(2024, 5, 1, 12, 0)
    recs = [
        make_record("a", "t", created_at=base - dt.timedelta(days=2), memory_type=MemoryType.EVENT),
        make_record("b", "t", created_at=base),
        make_record("c", "u", created_at=base + dt.timedelta(days=2)),
        make_record("d", "t", created_at=dt.datetime(2024, 5, 1, 12, 0, tzinfo=dt.timezone.utc)),
    ]
    legacy = MemoryEntry(id="e", content="legacy", type=MemoryType.FACT, tenant="t", timestamp="2024-05-01T12:00:00")
    for r in recs + [legacy]:
        await s.put(r)
    ids = lambda rows: [r.id for r in rows]
    # Bounds are inclusive; a zone-aware time is compared with the naive bounds as an instant.
    window = ids(await s.query(tenant="t", after="2024-05-01T12:00:00", before="2024-05-01T12:00:00"))
    assert window[0] == "b" and window[-1] == "e"
    assert ids(await s.query(types=["event"])) == ["a"]
    assert ids(await s.query(types=[])) == ["a", "b", "c", "d", "e"]
    assert ids(await s.query(after="not a date", limit=2)) == ["a", "b"]
    assert await s.query(limit=0) == []
    assert ids(await s.query(within_days=0, tenant="u")) == ["c"]
    assert ids(await s.query(within_days=1)) == []


@pytest.mark.parametrize("limit, asked", [(0, []), (2, ["r0", "r1", "r2"]), (None, [f"r{i}" for i in range(6)])])
async def test_in_memory_query_looks_at_no_record_past_its_limit(limit, asked):
    """The walk ends once it holds `limit` live records: an expired one on the way is skipped, and
    the records after the last one kept are not asked about their expiry."""
    seen = []

    class Counted(MemoryRecord):
        def is_expired(self):
            seen.append(self.id)
            return self.id == "r1"

    s = InMemoryBackend()
    for i in range(6):
        base = make_record(f"r{i}", "t")
        await s.put(Counted(**{f: getattr(base, f) for f in base.to_dict()}))
    kept = [r.id for r in await s.query(limit=limit)]
    assert kept == [i for i in asked if i != "r1"] and seen == asked


async def test_in_memory_feedback_and_policies():
    s = InMemoryBackend()
    for i in range(150):
        await s.put_feedback(Feedback(id=f"f{i}", result_id="r", type=FeedbackType.RELEVANT, user_id="u" if i % 2 else ""), tenant="t")
    await s.put_feedback(Feedback(id="other", result_id="r", type=FeedbackType.RELEVANT), "t2")
    got = await s.list_feedback("t")
    assert len(got) == 100 and got[0].id == "f0"
    assert len(await s.list_feedback("t", limit=None)) == 150
    assert len(await s.list_feedback("t", user="u", limit=None)) == 75
    weights = {"recency": 0.5}
    await s.put_scoring_policy("t", weights)
    weights["recency"] = 9
    got = await s.get_scoring_policy("t")
    got["x"] = 1
    assert await s.get_scoring_policy("t") == {"recency": 0.5}
    assert await s.get_scoring_policy("none") is None
    await s.clear()
    assert await s.get_scoring_policy("t") == {"recency": 0.5} and len(await s.list_feedback("t2")) == 1


async def test_in_memory_two_tenants_two_users():
    """The same ids under two tenants with two users each: no operation with a tenant crosses it."""
    s = InMemoryBackend()
    for tenant in ("t1", "t2"):
        for user in ("u1", "u2"):
            for rid in ("a", "b"):
                await s.put(make_record(f"{rid}-{user}", tenant, user_id=user))
    assert await s.count("t1") == 4 and {r.tenant for r in await s.query(tenant="t2")} == {"t2"}
    assert {r.tenant for r in await s.entries(tenant="t1")} == {"t1"}
    assert (await s.get("a-u1", "t2")).tenant == "t2"
    assert await s.delete("a-u1", "t1") is True and await s.get("a-u1", "t2") is not None
    assert await s.clear("t1") == 3 and await s.count("t2") == 4
    await s.put_feedback(Feedback(id="f", result_id="a-u1", type=FeedbackType.RELEVANT), "t1")
    assert await s.list_feedback("t2") == []


async def test_in_memory_time_forms():
    s = InMemoryBackend()
    now = dt.datetime.now()
    await s.put(make_record("naive", "t", created_at=now - dt.timedelta(hours=2), ttl=3600))
    await s.put(make_record("aware", "t", created_at=(now - dt.timedelta(hours=2)).astimezone(), ttl=3600))
    await s.put(make_record("aware-live", "t", created_at=(now - dt.timedelta(minutes=5)).astimezone()))
    await s.put(make_record("naive-live", "t", created_at=now - dt.timedelta(minutes=10)))
    assert [r.id for r in await s.query(within_days=1)] == ["aware-live", "naive-live"]
    after = (now - dt.timedelta(minutes=7)).isoformat()
    assert [r.id for r in await s.query(after=after)] == ["aware-live"]
    assert await s.delete_expired() == 2



def finish_now(awaitable):
    # The in-memory store's calls finish without suspending: run one from inside a hook.
    try:
        awaitable.__await__().send(None)
    except StopIteration as done:
        return done.value
    raise AssertionError("suspended")


class Meddler:
    """An id of one hash for every text, whose == runs `hook` once: the store changes in the middle of a lookup."""

    hook = None

    def __init__(self, text):
        self.text = text

    def __hash__(self):
        return 1

    def __eq__(self, other):
        hook, Meddler.hook = Meddler.hook, None
        if hook is not None:
            hook()
        return self.text == (other.text if isinstance(other, Meddler) else other)


class MeddlingText(str):
    """The same as a str: matched by its text, so its == never runs in the store."""

    def __hash__(self):
        return 1

    def __eq__(self, other):
        hook, Meddler.hook = Meddler.hook, None
        if hook is not None:
            hook()
        return str.__eq__(self, other)

    __ne__ = str.__ne__


@pytest.mark.parametrize("key", [Meddler, MeddlingText])
@pytest.mark.parametrize("op", ["get", "put", "delete"])
async def test_in_memory_lookup_whose_equality_changes_the_store(op, key):
    # Records whose keys share a hash are told apart by ==; an == that deletes one of them and files
    # many more (the table growing meanwhile) leaves a lookup that finds what is there afterwards.
    s = InMemoryBackend()
    a, b = make_record(key("a"), "t"), make_record(key("b"), "t")
    await s.put(a)
    await s.put(b)
    meddled = []

    def hook():
        meddled.append(finish_now(s.delete(a.id, "t")))
        for i in range(500):
            finish_now(s.put(make_record("n%d" % i, "t")))

    Meddler.hook = hook
    probe = key("b")
    if op == "get":
        assert await s.get(probe, "t") is b
    elif op == "put":
        again = make_record(probe, "t", content="again")
        await s.put(again)
        assert await s.get(probe, "t") is again
    else:
        assert await s.delete(probe, "t") is True
        assert await s.get(probe, "t") is None
    kept = [] if op == "delete" else ["b"]
    ids = [r.id for r in await s.entries()]
    if key is MeddlingText:  # an id of text: the == never ran
        Meddler.hook = None
        assert meddled == [] and ids == ["a"] + kept
        return
    assert meddled == [True]
    assert await s.get(key("a"), "t") is None
    assert ids == kept + ["n%d" % i for i in range(500)]


async def test_in_memory_walk_over_a_store_changed_by_the_records_it_reads():
    # A query reads each record's is_expired, which here deletes the record after it and files a new
    # one at the end: the walk skips what was deleted before it came to it and reaches what was added.
    from unittest import mock

    from quarlo.memory.record import MemoryRecord

    s = InMemoryBackend()
    for i in range(6):
        await s.put(make_record("r%d" % i, "t"))
    seen = []

    def is_expired(record):
        seen.append(record.id)
        if record.id.startswith("r"):
            n = int(record.id[1:])
            finish_now(s.delete("r%d" % (n + 1), "t"))
            finish_now(s.put(make_record("x%d" % n, "t")))
        return False

    with mock.patch.object(MemoryRecord, "is_expired", is_expired):
        got = [r.id for r in await s.query(tenant="t")]
    assert got == seen == ["r0", "r2", "r4", "x0", "x2", "x4"]
    assert [r.id for r in await s.entries()] == got


@pytest.mark.parametrize("with_tenant", [True, False])
async def test_in_memory_get_of_a_record_whose_expiry_check_takes_it_out(with_tenant):
    # The store held the record's only reference: the read keeps its own while it asks the record.
    from unittest import mock

    from quarlo.memory.record import MemoryRecord

    s = InMemoryBackend()
    await s.put(make_record("gone", "t", content="kept whole"))

    def is_expired(record):
        assert finish_now(s.delete("gone", "t")) is True
        return False

    with mock.patch.object(MemoryRecord, "is_expired", is_expired):
        got = await (s.get("gone", "t") if with_tenant else s.get("gone"))
    assert (got.id, got.content) == ("gone", "kept whole")
    assert await s.get("gone", "t") is None and await s.count() == 0
