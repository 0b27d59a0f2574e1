"""NavigatePipeline over both stores: windows, paging, liveness, access and failures as data."""
import datetime as dt

import pytest

from quarlo.memory.navigation import NavigationWindow
from quarlo.memory.pipeline import MemoryOperation
from quarlo.memory.pipeline.requests import NavigateRequest
from quarlo.memory.pipeline.navigate import NavigatePipeline, _fetch_limit
from quarlo.memory.repositories import MemoryReadRepository
from quarlo.memory.tenant import TenantContext
from quarlo.memory.types import LifecycleState

from .conftest import NOW, make_record


class CountingRepo:
    def __init__(self, inner):
        self.inner, self.calls = inner, []

    async def find_ordered_window(self, tenant, *, fetch_limit=None, before=None, user=None):
        self.calls.append((tenant, fetch_limit, before, user))
        return await self.inner.find_ordered_window(tenant=tenant, fetch_limit=fetch_limit, before=before, user=user)


def test_fetch_limit():
    assert [_fetch_limit(n) for n in (1, 5, 6, 10, 100)] == [21, 21, 25, 41, 401]


async def test_window_paging_and_liveness(store):
    repo = CountingRepo(MemoryReadRepository(store))
    pipe = NavigatePipeline(repo)
    assert pipe.name == MemoryOperation.NAVIGATE
    ctx = TenantContext("t1", user_id="u1", scope_user=True)
    res = await pipe.execute(NavigateRequest(limit=2, context=ctx))
    assert res.success and isinstance(res.data, NavigationWindow)
    assert [f.key for f in res.data.facts] == ["e", "c"] and [f.position for f in res.data.facts] == [1, 2]
    assert res.data.has_older is True and res.metadata == {"results_count": 2}
    assert repo.calls[0] == ("t1", 21, None, "u1")
    older = await pipe.execute(NavigateRequest(limit=2, before=res.data.facts[-1].created_at, context=ctx))
    assert [f.key for f in older.data.facts] == ["a"] and older.data.has_older is False
    other = await pipe.execute(NavigateRequest(limit=5, context=TenantContext("t2", user_id="u2")))
    assert [f.key for f in other.data.facts] == ["d", "b"] and {f.value for f in other.data.facts} <= {
        "bird in a tree", "a dog chased the tree"}


async def test_dead_records_do_not_shorten_the_window(store):
    for i in range(30):
        await store.put(make_record(f"dead{i}", "gone", minutes_ago=1 + i / 100, is_deleted=(i % 2 == 0),
                                    lifecycle=LifecycleState.QUARANTINED if i % 2 else LifecycleState.CREATED))
    await store.put(make_record("inf", "guess", source_type="inferred", minutes_ago=0.5))
    ctx = TenantContext("t1", user_id="u1")
    res = await NavigatePipeline(MemoryReadRepository(store)).execute(NavigateRequest(limit=2, exclude_inferred=True,
                                                                                      context=ctx))
    assert [f.key for f in res.data.facts] == ["e", "c"] and res.data.has_older is True
    with_inferred = await NavigatePipeline(MemoryReadRepository(store)).execute(NavigateRequest(limit=1, context=ctx))
    assert [f.key for f in with_inferred.data.facts] == ["inf"] and with_inferred.data.facts[0].source_type == "inferred"


@pytest.mark.parametrize("limit", [0, -3])
async def test_limit_refused_without_reading(limit):
    repo = CountingRepo(None)
    res = await NavigatePipeline(repo).execute(NavigateRequest(limit=limit, context=TenantContext("t1")))
    assert (res.success, res.error, res.error_code) == (False, f"limit must be >= 1, got {limit}", "INVALID_LIMIT")
    assert repo.calls == []


async def test_failures_as_data():
    class Broken:
        async def find_ordered_window(self, tenant, **kw):
            raise ConnectionError("db down")

    res = await NavigatePipeline(Broken()).execute(NavigateRequest(context=TenantContext("t1")))
    assert (res.success, res.error, res.error_code) == (False, "db down", "ConnectionError")
    res = await NavigatePipeline(Broken()).execute(NavigateRequest())
    assert res.success is False and res.error_code == "AttributeError"
    assert NavigatePipeline._is_live(make_record("x", "y", is_archived=True), False) is False


async def test_zoned_and_zone_less_times_page_together():
    from quarlo.memory.backend import InMemoryBackend

    store = InMemoryBackend()
    aware = make_record("aware", "zoned", user="")
    aware.created_at = (NOW - dt.timedelta(minutes=30)).astimezone(dt.timezone.utc)
    await store.put(aware)
    await store.put(make_record("naive_new", "new", user="", minutes_ago=5))
    await store.put(make_record("naive_old", "old", user="", minutes_ago=60))
    pipe = NavigatePipeline(MemoryReadRepository(store))
    first = await pipe.execute(NavigateRequest(limit=2, context=TenantContext("t1")))
    assert [f.key for f in first.data.facts] == ["naive_new", "aware"] and first.data.has_older
    rest = await pipe.execute(NavigateRequest(limit=2, before=first.data.facts[-1].created_at,
                                              context=TenantContext("t1")))
    assert [f.key for f in rest.data.facts] == ["naive_old"]
