"""Read and write repositories and the legacy repository, over recording stand-in backends."""
import datetime as dt

import pytest

from quarlo.memory.plan import MemoryPlan, StrategyType, TemporalConstraint
from quarlo.memory.policy import MemoryPolicy
from quarlo.memory.record import MemoryRecord
from quarlo.memory.repositories import (
    MemoryReadRepository,
    MemoryRepository,
    MemoryWriteRepository,
    _accepts_user,
)
from quarlo.memory.repository import MemoryRepository as LegacyRepository
from quarlo.memory.repository import has_non_tenant_constraint
from quarlo.memory.types import MemoryType

T0 = dt.datetime(2025, 1, 1, 12, 0, 0)


def rec(id, tenant="t1", user="u1", created=T0):
    return MemoryRecord(id=id, content="c " + id, memory_type=MemoryType.FACT, tenant=tenant, version=1, metadata={},
                        created_at=created, updated_at=created, user_id=user)


class Plain:
    """A backend whose query takes no user; it records every call."""

    supports_ordered_query = False
    supports_vector_search = False

    def __init__(self, rows=()):
        self.rows, self.calls = list(rows), []

    async def put(self, record):
        self.calls.append(("put", record.id))
        return "ignored"

    async def get(self, id, tenant=None):
        self.calls.append(("get", id, tenant))
        return next((r for r in self.rows if r.id == id and tenant in (None, r.tenant)), None)

    async def get_batch(self, ids):
        self.calls.append(("get_batch", list(ids)))
        return [r for i in ids for r in self.rows if r.id == i] + [None]

    async def delete(self, id, tenant=None):
        self.calls.append(("delete", id, tenant))
        return True

    async def count(self, tenant=None):
        return len(self.rows)

    async def clear(self, tenant=None):
        self.calls.append(("clear", tenant))
        return 0

    async def query(self, *, tenant=None, types=None, after=None, before=None, within_days=None, limit=None, **extra):
        self.calls.append(("query", dict(tenant=tenant, types=types, after=after, before=before,
                                         within_days=within_days, limit=limit, **extra)))
        return [r for r in self.rows if tenant in (None, r.tenant)]


class WithUser(Plain):
    supports_ordered_query = True
    supports_vector_search = True

    async def query(self, *, tenant=None, types=None, after=None, before=None, within_days=None, limit=None,
                    user=None):
        self.calls.append(("query", dict(tenant=tenant, types=types, limit=limit, user=user, before=before)))
        return [r for r in self.rows if user in (None, r.user_id)]

    async def search(self, embedding, tenant=None, limit=10, score_threshold=None, user=None):
        self.calls.append(("search", dict(tenant=tenant, limit=limit, score_threshold=score_threshold, user=user)))
        return []


def plan(**kw):
    temporal = kw.pop("temporal", TemporalConstraint())
    return MemoryPlan(StrategyType.SEMANTIC if hasattr(StrategyType, "SEMANTIC") else list(StrategyType)[0], "q",
                      temporal=temporal, **kw)


def test_capability_test():
    async def a(*, user=None): ...
    async def b(**user): ...
    async def c(**kwargs): ...
    assert _accepts_user(a) and not _accepts_user(b) and not _accepts_user(c) and not _accepts_user(None)
    assert not _accepts_user(42)
    assert MemoryReadRepository(WithUser())._backend_takes_user
    assert not MemoryReadRepository(Plain())._backend_takes_user


async def test_write_repository_forwards():
    b = Plain()
    w = MemoryWriteRepository(b)
    assert await w.store(rec("a")) is None and await w.update(rec("a")) is None
    assert await w.delete("a") is True and await w.delete("a", tenant="t1") is True
    assert b.calls == [("put", "a"), ("put", "a"), ("delete", "a", None), ("delete", "a", "t1")]
    both = MemoryRepository(b)
    assert isinstance(both.write, MemoryWriteRepository) and isinstance(both.read, MemoryReadRepository)


async def test_get_batch_filters_by_tenant_in_backend_order():
    b = Plain([rec("a", "t1"), rec("b", "t2"), rec("c", "t1")])
    r = MemoryReadRepository(b)
    assert [x.id for x in await r.get_batch(["c", "b", "a"], tenant="t1")] == ["c", "a"]
    raw = await r.get_batch(["c", "b"])
    assert [x and x.id for x in raw] == ["c", "b", None]


async def test_find_owner_pushdown_or_filter():
    rows = [rec("a", user="u1"), rec("b", user="u2")]
    plain, pushing = Plain(rows), WithUser(rows)
    policy = MemoryPolicy(tenant="t1", user="u1", max_age=3, excluded_types=[MemoryType.FACT])
    assert [x.id for x in await MemoryReadRepository(plain).find(plan(), policy)] == ["a"]
    assert "user" not in plain.calls[-1][1] and plain.calls[-1][1]["limit"] is None
    assert plain.calls[-1][1]["within_days"] is None  # the policy's max age is left to the caller
    assert [x.id for x in await MemoryReadRepository(pushing).find(plan(), policy)] == ["a"]
    assert pushing.calls[-1][1]["user"] == "u1"
    # Without a candidate operation find_candidates answers what find answers.
    assert [x.id for x in await MemoryReadRepository(plain).find_candidates(plan(), policy)] == ["a"]


async def test_ordered_window_limits_order_and_mixed_time_forms():
    utc = dt.timezone.utc
    aware = T0.astimezone(utc) - dt.timedelta(hours=1)  # an aware stamp among naive ones
    rows = [rec("a", created=T0 - dt.timedelta(hours=2)), rec("b", created=aware), rec("c", created=T0),
            rec("d", created=T0 - dt.timedelta(hours=2))]
    b = WithUser(rows)
    r = MemoryReadRepository(b)
    window = await r.find_ordered_window(tenant="t1", fetch_limit=20, before=T0)
    assert [x.id for x in window] == ["b", "d", "a"]  # c (exactly at before) is out; ties by greater id
    assert b.calls[-1][1]["limit"] == 21
    await r.find_ordered_window(tenant="t1", fetch_limit=20)
    assert b.calls[-1][1]["limit"] == 20
    assert len(await r.find_ordered_window(tenant="t1", fetch_limit=2)) == 2
    before = dt.datetime(2025, 1, 1, 12, 0, tzinfo=dt.timezone(dt.timedelta(hours=2)))
    await r.find_ordered_window(tenant="t1", before=before)
    assert b.calls[-1][1]["before"] == before.astimezone().replace(tzinfo=None).isoformat()
    p = Plain(rows)
    await MemoryReadRepository(p).find_ordered_window(tenant="t1", fetch_limit=5)
    assert p.calls[-1][1]["limit"] is None


async def test_search_semantic_delegation_rules():
    b = WithUser()
    r = MemoryReadRepository(b)
    assert await MemoryReadRepository(Plain()).search_semantic([1.0], plan(), MemoryPolicy()) is None
    assert await r.search_semantic([1.0], plan(types=[MemoryType.FACT]), MemoryPolicy()) is None
    assert await r.search_semantic([1.0], plan(temporal=TemporalConstraint(within_days=3)), MemoryPolicy()) is None
    assert await r.search_semantic([1.0], plan(), MemoryPolicy(max_age=2)) is None
    assert await r.search_semantic([1.0], plan(min_score=0.0, fetch_k=0, filters={"tenant": "tf"}),
                                   MemoryPolicy(user="u1")) == []
    assert b.calls[-1][1] == dict(tenant="tf", limit=10, score_threshold=0.0, user="u1")


@pytest.mark.parametrize("kw, policy, pushdown, expected", [
    ({}, MemoryPolicy(user="u"), False, True),
    ({}, MemoryPolicy(user="u"), True, False),
    ({"types": list(reversed(list(MemoryType)))}, MemoryPolicy(), False, False),
    ({"types": []}, MemoryPolicy(), False, False),
    ({"types": [MemoryType.FACT]}, MemoryPolicy(), False, True),
    ({"temporal": TemporalConstraint(within_days=0)}, MemoryPolicy(max_age=0), False, False),
    ({"temporal": TemporalConstraint(after="2025-01-01")}, MemoryPolicy(), False, True),
    ({}, MemoryPolicy(allowed_types=[MemoryType.FACT]), False, True),
])
def test_has_non_tenant_constraint(kw, policy, pushdown, expected):
    assert has_non_tenant_constraint(plan(**kw), policy, user_pushdown=pushdown) is expected


async def test_legacy_repository():
    b = Plain([rec("a")])
    legacy = LegacyRepository(b)
    assert await legacy.store(rec("a")) is None
    assert (await legacy.get("a")).id == "a" and b.calls[-1] == ("get", "a", None)
    await legacy.find(plan(filters={"tenant": "tf"}), MemoryPolicy(excluded_types=[MemoryType.FACT], max_age=30))
    args = b.calls[-1][1]
    assert args["tenant"] == "tf" and args["within_days"] == 30 and args["limit"] is None
    assert args["types"] == [t for t in MemoryType if t is not MemoryType.FACT]
    # A policy that allows none of the plan's types finds nothing rather than lifting the type filter.
    calls = len(b.calls)
    assert await legacy.find(plan(types=[MemoryType.FACT]), MemoryPolicy(excluded_types=[MemoryType.FACT])) == []
    assert len(b.calls) == calls
    assert LegacyRepository._has_non_tenant_constraint(plan(), MemoryPolicy(user="u")) is True
    assert await legacy.search_semantic([1.0], plan(), MemoryPolicy()) is None
    await legacy.find_all(types=[])
    assert b.calls[-1][1]["types"] == []
    assert await legacy.clear() == 0 and b.calls[-1] == ("clear", None)
