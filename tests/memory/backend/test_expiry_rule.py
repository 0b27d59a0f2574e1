"""One expiry rule on every memory store: a store leaves out, counts and deletes by expiry exactly what
`is_expired` answers for the record it hands back, whatever the record's time form and ttl, also when
`MemoryRecord.is_expired` is replaced (on the class, or by a subclass). The package's local clock is
read as the local time it is in the hour a change of offset repeats, and a `within_days` bound past
the end of datetime's range keeps the same records on every store. The clock is the test's (`clock`),
the local zone set through TZ."""
import datetime as dt
import time
from unittest import mock
from zoneinfo import ZoneInfo

import pytest

from quarlo.memory.record import MemoryRecord

from .conftest import KINDS, make_record

UTC = dt.timezone.utc
SECOND = dt.timedelta(seconds=1)


@pytest.fixture
def local_zone(monkeypatch):
    """local_zone(name): the process's local time zone (TZ) is `name` until the test ends."""

    def set_(name):
        monkeypatch.setenv("TZ", name)
        time.tzset()

    yield set_
    monkeypatch.undo()
    time.tzset()


def _now(clock):
    """The package's clock as a naive local time (what a record's naive times are compared with)."""
    return dt.datetime.fromtimestamp(clock.wall())


# (id, created_at from the clock's naive local now, ttl, expired by the record's own rule)
CASES = [
    ("no-ttl-old", lambda now: now - dt.timedelta(days=400), None, False),
    ("naive-young", lambda now: now - 30 * SECOND, 60, False),
    ("naive-at-ttl", lambda now: now - 60 * SECOND, 60, False),
    ("naive-past", lambda now: now - 61 * SECOND, 60, True),
    ("naive-future-ttl-0", lambda now: now + dt.timedelta(hours=1), 0, False),
    ("ttl-0-a-second-old", lambda now: now - SECOND, 0, True),
    ("ttl-negative-now", lambda now: now, -1, True),
    ("ttl-large", lambda now: now - dt.timedelta(days=3650), 10 ** 9, False),
    ("aware-utc-young", lambda now: now.astimezone(UTC) - 30 * SECOND, 60, False),
    ("aware-utc-past", lambda now: now.astimezone(UTC) - 120 * SECOND, 60, True),
    ("aware-ahead-at-ttl", lambda now: now.astimezone(dt.timezone(dt.timedelta(hours=5, minutes=30))) - 60 * SECOND,
     60, False),
    ("aware-behind-past", lambda now: now.astimezone(dt.timezone(dt.timedelta(hours=-8))) - 61 * SECOND, 60, True),
    ("aware-future", lambda now: now.astimezone(UTC) + dt.timedelta(days=1), 0, False),
]


async def _judged(store, ids):
    """What the store says of each id: (get finds it, get_batch finds it, query finds it)."""
    batch = {r.id for r in await store.get_batch(ids)}
    listed = {r.id for r in await store.query(tenant="t")}
    return {i: ((await store.get(i, "t")) is not None, i in batch, i in listed) for i in ids}


async def _agrees_with_its_records(kind, store, ids, expected_live):
    """Every operation that judges expiry agrees with is_expired of the records the store hands back,
    and those answer `expected_live`."""
    entries = await store.entries(tenant="t")
    live = {r.id for r in entries if not r.is_expired()}
    assert live == expected_live
    # Listings include expired records, except Qdrant's, which leaves them out as its reads do.
    assert {r.id for r in entries} == (live if kind == "qdrant" else set(ids))
    judged = await _judged(store, ids)
    assert {i for i, seen in judged.items() if all(seen)} == live
    assert {i for i, seen in judged.items() if not any(seen)} == set(ids) - live
    assert await store.count("t") == len(live) and await store.count() == len(live)
    assert await store.delete_expired("t") == len(ids) - len(live)
    assert {r.id for r in await store.entries(tenant="t")} == live
    assert await store.count("t") == len(live)


@pytest.mark.parametrize("zone", ["UTC", "America/New_York"])
@pytest.mark.parametrize("kind", KINDS)
async def test_every_store_judges_expiry_by_the_records_rule(open_store, local_zone, kind, zone, clock):
    local_zone(zone)
    store = await open_store(kind)
    now = _now(clock)
    for id_, created, ttl, _ in CASES:
        await store.put(make_record(id_, "t", created_at=created(now), ttl=ttl))
    # Redis drops a hash whose ttl is negative at once (its server-side expiry): it is not stored.
    ids = [c[0] for c in CASES if kind != "redis" or c[2] is None or c[2] >= 0]
    await _agrees_with_its_records(kind, store, ids, {c[0] for c in CASES if not c[3]})


def _tagged_gone(record):
    return "gone" in record.tags


REPLACED = [  # (id, tags, ttl, age): the replaced rule reads only the tags
    ("tagged-no-ttl", ["gone"], None, SECOND),
    ("untagged-past", [], 60, dt.timedelta(days=1)),
    ("plain", [], None, SECOND),
    ("tagged-past", ["gone"], 60, dt.timedelta(days=1)),
]
# The stores that make their records and ask them; the SQLite store judges rows by their fields.
ASKING = [k for k in KINDS if k != "sqlite"]


@pytest.mark.parametrize("kind", ASKING)
async def test_a_rule_patched_onto_the_record_class_is_asked_by_every_operation(open_store, kind, clock):
    store = await open_store(kind)
    now = _now(clock)
    for id_, tags, ttl, age in REPLACED:
        await store.put(make_record(id_, "t", created_at=now - age, ttl=ttl, tags=tags))
    ids = [r[0] for r in REPLACED]
    with mock.patch.object(MemoryRecord, "is_expired", _tagged_gone):
        await _agrees_with_its_records(kind, store, ids, {"untagged-past", "plain"})
    # The record's own rule is back once the patch is undone.
    assert await store.count("t") == 1 and await store.get("untagged-past", "t") is None
    assert (await store.get("plain", "t")).id == "plain"


class Tagged(MemoryRecord):
    def is_expired(self):
        return _tagged_gone(self)


@pytest.mark.parametrize("kind", ASKING)
async def test_a_subclass_rule_holds_as_far_as_the_store_keeps_the_subclass(open_store, kind, clock):
    """The in-memory store keeps the caller's record, so its subclass's rule decides; the other stores
    hand back MemoryRecords, whose own rule decides, and each agrees with what it hands back."""
    store = await open_store(kind)
    now = _now(clock)
    for id_, tags, ttl, age in REPLACED:
        base = make_record(id_, "t", created_at=now - age, ttl=ttl, tags=tags)
        await store.put(Tagged(**{f: getattr(base, f) for f in base.to_dict()}))
    ids = [r[0] for r in REPLACED]
    kept = {"untagged-past", "plain"} if kind == "memory" else {"tagged-no-ttl", "plain"}
    await _agrees_with_its_records(kind, store, ids, kept)


# ---- the local clock in the hour a change of offset repeats ----


def _next_repeated_hour(zone, after):
    """(instant, step): the next instant after `after` (seconds since the epoch) at which `zone` sets
    its clocks back, and by how many seconds."""
    z = ZoneInfo(zone)

    def offset(t):
        return dt.datetime.fromtimestamp(t, z).utcoffset()

    t = int(after)
    for _ in range(3 * 366):
        if offset(t + 86400) < offset(t):
            break
        t += 86400
    else:
        raise AssertionError(f"{zone} sets no clock back within three years")
    lo, hi = t, t + 86400
    while hi - lo > 1:
        mid = (lo + hi) // 2
        lo, hi = (mid, hi) if offset(mid) == offset(lo) else (lo, mid)
    return hi, (offset(lo) - offset(hi)).total_seconds()


@pytest.mark.parametrize("zone", ["Australia/Lord_Howe", "Europe/Dublin"])
@pytest.mark.parametrize("fold", [0, 1], ids=["first-occurrence", "second-occurrence"])
@pytest.mark.parametrize("kind", KINDS)
async def test_a_zone_aware_record_expires_on_time_in_the_repeated_hour(open_store, local_zone, clock, kind, fold,
                                                                        zone):
    local_zone(zone)
    back, step = _next_repeated_hour(zone, clock.wall() + 2 * 3600)
    clock.advance(back + (fold - 0.5) * step - clock.wall())  # midway through the repeated span
    now = dt.datetime.fromtimestamp(clock.wall(), ZoneInfo(zone))
    assert now.fold == fold
    store = await open_store(kind)
    # Arithmetic on a ZoneInfo time is wall-clock arithmetic, which drops the fold: the record's
    # time is kept at the zone's present offset instead.
    for id_, created in [("utc", now.astimezone(UTC)), ("zoned", now.astimezone(dt.timezone(now.utcoffset())))]:
        for age, ttl in [(120, 60), (30, 60)]:
            rec = make_record(f"{id_}-{age}", "t", created_at=created - age * SECOND, ttl=ttl)
            assert rec.is_expired() is (age > ttl)
            await store.put(rec)
    # A naive time is aged on the wall clock: one read before the span began, less than its ttl ago
    # by the wall clock, is live, though more than its ttl has passed once the clock went back.
    age = step / 2 + 300
    naive = make_record("naive", "t", created_at=now.replace(tzinfo=None) - age * SECOND, ttl=int(age + step / 2))
    assert not naive.is_expired()
    await store.put(naive)
    # Each store judges them both ways: on their stored fields, and asking each record.
    assert await store.count("t") == 3
    with mock.patch.object(MemoryRecord, "is_expired", lambda self, rule=MemoryRecord.is_expired: rule(self)):
        assert await store.count("t") == 3
    assert await store.get("utc-120", "t") is None and await store.get("zoned-30", "t") is not None
    assert (await store.get("naive", "t")).id == "naive"
    assert [r.id for r in await store.query(tenant="t", types=None) if r.id == "naive"] == ["naive"]
    assert await store.delete_expired("t") == 2
    assert sorted(r.id for r in await store.entries(tenant="t")) == ["naive", "utc-30", "zoned-30"]


# ---- a within_days bound past datetime's range ----


@pytest.mark.parametrize("zone", ["UTC", "America/New_York", "Australia/Lord_Howe"])
@pytest.mark.parametrize("within_days, kept", [(-3_000_000, []), (3_000_000, ["new", "old"]), (-1, []), (5, ["new"])])
@pytest.mark.parametrize("kind", KINDS)
async def test_a_bound_past_any_date_keeps_the_same_records_on_every_store(open_store, local_zone, kind, zone,
                                                                            within_days, kept):
    local_zone(zone)
    store = await open_store(kind)
    now = dt.datetime.now()
    await store.put(make_record("new", "t", created_at=(now - dt.timedelta(days=1)).astimezone(UTC)))
    await store.put(make_record("old", "t", created_at=(now - dt.timedelta(days=30)).astimezone()))
    got = await store.query(tenant="t", within_days=within_days)
    assert sorted(r.id for r in got) == kept
