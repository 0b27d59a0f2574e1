"""The memory audit report: live records only, the five lists, their order and the dictionary form."""
import datetime as dt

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
    return MemoryRecord(id=id, content="c", memory_type=MemoryType.FACT, tenant=tenant, version=1, metadata={},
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
