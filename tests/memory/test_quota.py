"""Quotas: both measures, refusal at the limit, the message and the tenant lock under concurrency."""
import asyncio
import datetime as dt

import pytest

from quarlo.errors.memory import MemoryQuotaError
from quarlo.memory.contracts import MemoryScope
from quarlo.memory.quota import QuotaEnforcer
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType

NOW = dt.datetime(2025, 1, 1)


class DictRepo:
    """A read repository over a dictionary keyed by (tenant, id), counting its calls; a `yielding`
    one lets the loop run other tasks inside count(), as a store's round trip would."""

    def __init__(self, yielding=False):
        self.rows, self.calls, self.yielding = {}, [], yielding

    def add(self, tenant, content, id=None):
        id = id or "m%d" % len(self.rows)
        self.rows[(tenant, id)] = MemoryRecord(id=id, content=content, memory_type=MemoryType.FACT, tenant=tenant,
                                               version=1, metadata={}, created_at=NOW, updated_at=NOW)

    async def count(self, tenant):
        self.calls.append(("count", tenant))
        if self.yielding:
            await asyncio.sleep(0)
        return sum(1 for t, _ in self.rows if t == tenant)

    async def find_all(self, tenant=None):
        self.calls.append(("find_all", tenant))
        return [r for (t, _), r in self.rows.items() if t == tenant]


@pytest.fixture
def repo():
    return DictRepo()


async def test_no_limits_touch_nothing(repo):
    await QuotaEnforcer(repo).check_quota(MemoryScope("t"))
    assert repo.calls == []


@pytest.mark.parametrize("stored, limit, refused", [(9, 10, False), (10, 10, True), (0, 0, True), (11, 10, True)])
async def test_record_count_refuses_at_the_limit(repo, stored, limit, refused):
    for _ in range(stored):
        repo.add("t", "x")
    repo.add("other", "x")
    enforcer = QuotaEnforcer(repo)
    scope = MemoryScope("t", max_memories=limit, max_storage_bytes=1)
    if not refused:
        await QuotaEnforcer(repo).check_quota(MemoryScope("t", max_memories=limit))
        return
    with pytest.raises(MemoryQuotaError) as info:
        await enforcer.check_quota(scope)
    err = info.value
    assert err.code == "MEMORY_QUOTA_EXCEEDED"
    assert err.details == {"scope": "t", "limit": limit, "current": stored}
    assert err.message == "Memory quota exceeded for 't': %d > %d" % (stored, limit)
    assert [c[0] for c in repo.calls] == ["count"]  # the byte measure is not taken


@pytest.mark.parametrize("contents, limit, current", [
    (["abc", "de"], 5, 5), (["abc", "d"], 5, None), (["é"], 2, 2), (["\U0001F600"], 4, 4), (["\U0001F600"], 5, None),
    ([], 1, None), ([], 0, 0)])
async def test_bytes_are_utf8_bytes_of_content(repo, contents, limit, current):
    for c in contents:
        repo.add("t", c)
    repo.add("other", "x" * 100)
    check = QuotaEnforcer(repo).check_quota(MemoryScope("t", max_storage_bytes=limit))
    if current is None:
        await check
    else:
        with pytest.raises(MemoryQuotaError) as info:
            await check
        assert info.value.details == {"scope": "t", "limit": limit, "current": current}


async def test_other_scope_fields_change_nothing(repo):
    for _ in range(3):
        repo.add("t", "x")
    for scope in [MemoryScope("t", user_id="u", max_memories=3), MemoryScope("t", permissions=["memory:admin"],
                                                                             organization_id="o", max_memories=3)]:
        with pytest.raises(MemoryQuotaError):
            await QuotaEnforcer(repo).check_quota(scope)


async def test_repository_errors_pass_through():
    class Broken:
        async def count(self, tenant):
            raise ConnectionError("backend down")

    with pytest.raises(ConnectionError, match="backend down"):
        await QuotaEnforcer(Broken()).check_quota(MemoryScope("t", max_memories=1))


async def test_concurrent_stores_keep_the_quota_under_the_tenant_lock():
    """Ten stores at once against a quota of three: checking alone lets them all through, holding the
    tenant's lock across check and store admits exactly three."""
    async def run(guarded):
        repo = DictRepo(yielding=True)
        enforcer = QuotaEnforcer(repo)
        scope = MemoryScope("t", max_memories=3)

        async def store(i):
            async def write():
                await asyncio.sleep(0)
                repo.add("t", "x", id="r%d" % i)
                return i
            if guarded:
                return await enforcer.store_within_quota(scope, write)
            await enforcer.check_quota(scope)
            return await write()

        results = await asyncio.gather(*(store(i) for i in range(10)), return_exceptions=True)
        refused = [r for r in results if isinstance(r, MemoryQuotaError)]
        return len(repo.rows), len(refused)

    assert (await run(guarded=False))[0] > 3  # the unguarded race the lock exists for
    assert await run(guarded=True) == (3, 7)


async def test_tenant_locks_are_per_tenant_and_released_on_refusal(repo):
    enforcer = QuotaEnforcer(repo)
    assert enforcer.tenant_lock("a") is enforcer.tenant_lock("a")
    assert enforcer.tenant_lock("a") is not enforcer.tenant_lock("b")
    with pytest.raises(MemoryQuotaError):
        await enforcer.store_within_quota(MemoryScope("a", max_memories=0), lambda: pytest.fail("stored"))
    assert not enforcer.tenant_lock("a").locked()
    assert await enforcer.store_within_quota(MemoryScope("a"), lambda: "plain") == "plain"
    async with enforcer.tenant_lock("a"):
        # Another tenant is not held up by this one's lock.
        assert await asyncio.wait_for(enforcer.store_within_quota(MemoryScope("b"), lambda: 1), 1) == 1


async def test_tenants_are_measured_apart():
    """Two tenants with two users each and the same record ids: each tenant's count and bytes are its
    own, and one tenant at its limit does not hold up the other."""
    repo = DictRepo()
    for tenant in ("acme", "globex"):
        for user in ("u1", "u2"):
            repo.add(tenant, "x" * (10 if tenant == "acme" else 1), id="shared-" + user)
    enforcer = QuotaEnforcer(repo)
    with pytest.raises(MemoryQuotaError) as info:
        await enforcer.check_quota(MemoryScope("acme", user_id="u1", max_memories=2))
    assert info.value.details["current"] == 2
    await enforcer.check_quota(MemoryScope("globex", user_id="u1", max_memories=3, max_storage_bytes=3))
    with pytest.raises(MemoryQuotaError) as info:
        await enforcer.check_quota(MemoryScope("acme", user_id="u2", max_storage_bytes=20))
    assert info.value.details["current"] == 20
    stored = await enforcer.store_within_quota(MemoryScope("globex", max_memories=3),
                                               lambda: repo.add("globex", "y", id="shared-u3"))
    assert stored is None and sum(1 for t, _ in repo.rows if t == "globex") == 3


async def test_a_cancelled_store_releases_the_tenant_lock(repo):
    enforcer = QuotaEnforcer(repo)
    started = asyncio.Event()

    async def slow_store():
        started.set()
        await asyncio.sleep(10)

    task = asyncio.ensure_future(enforcer.store_within_quota(MemoryScope("t", max_memories=5), slow_store))
    await started.wait()
    assert enforcer.tenant_lock("t").locked()
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert not enforcer.tenant_lock("t").locked()


class RecordingEnforcer(QuotaEnforcer):
    """tenant_lock and check_quota recorded and passed to QuotaEnforcer's; a refusal of its own for "full"."""

    calls = None

    def tenant_lock(self, tenant_id):
        self.calls.append(("tenant_lock", tenant_id))
        return super().tenant_lock(tenant_id)

    async def check_quota(self, scope):
        self.calls.append(("check_quota", scope.tenant_id))
        if scope.tenant_id == "full":
            raise MemoryQuotaError("full", 0, 0)
        await super().check_quota(scope)


async def test_store_within_quota_takes_a_subclasss_own_lock_and_check(repo):
    repo.add("t", "x")
    enforcer = RecordingEnforcer(repo)
    enforcer.calls = []
    assert await enforcer.store_within_quota(MemoryScope("t", max_memories=5), lambda: "stored") == "stored"
    assert enforcer.calls == [("tenant_lock", "t"), ("check_quota", "t")] and repo.calls == [("count", "t")]
    with pytest.raises(MemoryQuotaError):
        await enforcer.store_within_quota(MemoryScope("full"), lambda: pytest.fail("stored"))
    assert not enforcer.tenant_lock("full").locked()
