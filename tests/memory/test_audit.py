"""The memory audit report: live records only, the five lists, their order and the dictionary form."""
import asyncio
import datetime as dt
import weakref

import pytest

from quarlo.memory.audit import MemoryAuditor, MemoryAuditReport
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import LifecycleState, MemoryType

NOW = dt.datetime(2025, 6, 1, 12, 0, 0)
CUTOFF = NOW - dt.timedelta(days=90)


class Repo:
    def __init__(self, records):
        self.records, self.calls = records, []

    async def find_all(self, tenant=None):
        self.calls.append(tenant)
        return [r for r in self.records if r.tenant == tenant]


def make(id, tenant="t", updated_at=NOW, **kw):
    kw.setdefault("confidence_score", 0.9)
    kw.setdefault("metadata", {})
    return MemoryRecord(id=id, content="c", memory_type=MemoryType.FACT, tenant=tenant, version=1,
                        created_at=NOW, updated_at=updated_at, **kw)


def auditor(records):
    return MemoryAuditor(Repo(records), clock=lambda: NOW)


async def test_empty_and_all_deleted_tenants_give_empty_reports():
    for records in ([], [make("a", is_deleted=True, is_disputed=True)]):
        report = await auditor(records).audit("t")
        assert report == MemoryAuditReport("t")
        d = report.to_dict()
        assert list(d) == ["tenant", "total", "stale", "low_trust", "disputed", "quarantined", "needs_review",
                           "stale_ids", "low_trust_ids", "disputed_ids", "quarantined_ids", "needs_review_ids"]
        assert [d[k] for k in ("total", "stale", "low_trust", "disputed", "quarantined", "needs_review")] == [0] * 6


async def test_each_list_independently_in_repository_order():
    records = [
        make("z", updated_at=CUTOFF),                                      # exactly at the cut-off: not stale
        make("y", updated_at=CUTOFF - dt.timedelta(seconds=1)),            # a second earlier: stale
        make("x", confidence_score=0.5),                                   # at the threshold: not low trust
        make("w", confidence_score=0.49),
        make("v", lifecycle=LifecycleState.QUARANTINED, is_disputed=True, confidence_score=0.1, needs_review=True,
             updated_at=NOW - dt.timedelta(days=100)),
        make("u", needs_review=True),
        make("s", lifecycle=LifecycleState.QUARANTINED),
        make("r", confidence_score=0.0),
        make("q", tenant="other", confidence_score=0.0, is_disputed=True),
        make("p", is_deleted=True, confidence_score=0.0),
    ]
    repo = Repo(records)
    report = await MemoryAuditor(repo, clock=lambda: NOW).audit("t")
    assert repo.calls == ["t"]
    assert report.total == 8
    assert report.stale_ids == ["y", "v"]
    assert report.low_trust_ids == ["w", "v", "r"]
    assert report.disputed_ids == ["v"]
    assert report.quarantined_ids == ["v", "s"]
    assert report.needs_review_ids == ["v", "u"]
    d = report.to_dict()
    d["stale_ids"].append("added")
    assert report.stale_ids[-1] == "added"


async def test_arguments_and_aware_times():
    utc = dt.timezone.utc
    aware_old = (NOW - dt.timedelta(days=30)).astimezone(utc)
    report = await auditor([make("a", updated_at=aware_old), make("b")]).audit("t", stale_days=10,
                                                                               low_trust_threshold=0.95)
    assert report.stale_ids == ["a"] and report.low_trust_ids == ["a", "b"]
    assert (await auditor([make("a")]).audit("t", stale_days=-1)).stale_ids == ["a"]


async def test_repository_errors_pass_through():
    class Broken:
        async def find_all(self, tenant=None):
            raise OSError("disk")

    with pytest.raises(OSError, match="disk"):
        await MemoryAuditor(Broken()).audit("t")


class Costly:
    """Moves the package's manual clock on by `cost` seconds when freed: letting go takes time."""

    def __init__(self, clock, cost):
        self.clock, self.cost = clock, cost

    def __del__(self):
        self.clock.advance(self.cost)


async def logged(log, awaitable, text):
    result = await awaitable
    log.append(text)
    return result


async def mark(log, text):
    log.append(text)


@pytest.mark.parametrize("cost", [0.0, 0.0005])
async def test_a_large_tenant_is_let_go_of_in_slices_with_loop_passes(clock, cost):
    """With the clock standing still an audit never suspends; when letting go of the records it read
    takes time, the loop's other tasks run while they are freed a slice at a time. The report is the
    same either way."""
    probes = []

    def record(i):
        probe = Costly(clock, cost)
        probes.append(weakref.ref(probe))
        return make(f"r{i}", updated_at=NOW - dt.timedelta(days=i % 200), confidence_score=(i % 10) / 10,
                    is_deleted=i % 7 == 0, is_disputed=i % 5 == 0, needs_review=i % 11 == 0,
                    metadata={"probe": probe})

    repo = FreshRepo(record, 3000)
    log, freed_when_other_ran = [], []
    auditing = asyncio.ensure_future(logged(log, MemoryAuditor(repo, clock=lambda: NOW).audit("t"), "done"))

    async def other():
        freed_when_other_ran.append(sum(p() is None for p in probes))
        log.append("other")

    running = asyncio.ensure_future(other())
    report = await auditing
    await running
    assert report.total == 3000 - 429 and len(report.disputed_ids) == 600 - 86 and len(report.stale_ids) > 0
    assert report.to_dict() == EXPECTED_LARGE.setdefault("report", report.to_dict())
    assert all(p() is None for p in probes)
    if cost == 0.0:
        assert log == ["done", "other"]
    else:
        assert log == ["other", "done"] and 0 < freed_when_other_ran[0] < 3000


EXPECTED_LARGE = {}


class FreshRepo:
    """A repository whose find_all makes its records anew and keeps none of them."""

    def __init__(self, make_record, n):
        self.make_record, self.n = make_record, n

    async def find_all(self, tenant=None):
        return [self.make_record(i) for i in range(self.n)]
