"""Health reports, checkers and the monitor."""
import asyncio
import re
from datetime import datetime, timedelta, timezone

import pytest

import quarlo.foundation.health as health
from quarlo.foundation.health import HealthChecker, HealthMonitor, HealthReport, HealthState


def test_surface_and_states():
    assert health.__all__ == ["HealthChecker", "HealthMonitor", "HealthReport", "HealthState"]
    assert [s.value for s in HealthState] == ["healthy", "degraded", "unhealthy", "unknown"]
    assert HealthState.DEGRADED == "degraded" and str(HealthState.HEALTHY) == "healthy"


def test_fresh_report():
    before = datetime.now(timezone.utc)
    r = HealthReport()
    assert r.status == HealthState.UNKNOWN and r.health_score == 1.0
    assert (r.consecutive_failures, r.total_successes, r.total_failures, r.latency_ms) == (0, 0, 0, 0.0)
    assert r.dependencies == {} and r.metadata == {} and r.message is None and r.error is None
    assert r.dependencies is not HealthReport().dependencies
    assert before <= r.timestamp <= datetime.now(timezone.utc) and r.timestamp.tzinfo is not None
    d = r.to_dict()
    assert list(d) == ["status", "health_score", "component_name", "dependencies", "latency_ms",
                       "consecutive_failures", "total_successes", "total_failures", "metadata", "message", "timestamp"]
    assert d["status"] == "unknown" and d["dependencies"] == {} and d["message"] is None and "error" not in d
    assert d["metadata"] is r.metadata


def test_failure_sequence():
    r = HealthReport()
    scores, statuses = [], []
    for _ in range(7):
        r.record_failure()
        scores.append(r.health_score)
        statuses.append(r.status)
    assert scores == [0.8, 0.6000000000000001, 0.4000000000000001, 0.20000000000000007, 5.551115123125783e-17, 0.0, 0.0]
    assert statuses[:3] == [HealthState.DEGRADED, HealthState.DEGRADED, HealthState.UNHEALTHY]
    assert set(statuses[2:]) == {HealthState.UNHEALTHY}


def test_success_after_failures_keeps_last_failure():
    r = HealthReport()
    err = ValueError("third")
    r.record_failure("one")
    r.record_failure("two")
    r.record_failure("three", err)
    r.record_success()
    assert (r.consecutive_failures, r.total_failures, r.total_successes) == (0, 3, 1)
    assert r.status == HealthState.HEALTHY and r.health_score == 0.5000000000000001
    assert r.message == "three" and r.error is err
    r.record_failure()
    assert r.message is None and r.error is None


def test_score_climbs_and_clamps():
    r = HealthReport(health_score=0.0)
    for _ in range(10):
        r.record_success()
    assert r.health_score == 0.9999999999999999
    r.record_success()
    assert r.health_score == 1.0


@pytest.mark.parametrize("start, op, after", [(5.0, "failure", 4.8), (5.0, "success", 1.0), (-0.5, "failure", 0.0), (-0.5, "success", -0.4)])
def test_out_of_range_scores(start, op, after):
    r = HealthReport(health_score=start)
    getattr(r, "record_" + op)()
    assert r.health_score == pytest.approx(after, abs=1e-15)


def test_record_operations_stamp_time_and_to_dict_renders():
    r = HealthReport(component_name="db", dependencies={"cache": HealthState.DEGRADED}, latency_ms=3.5)
    r.timestamp = datetime(2026, 1, 2, 3, 4, 5, tzinfo=timezone.utc)
    assert r.to_dict()["timestamp"] == "2026-01-02T03:04:05+00:00"
    r.timestamp = datetime(2026, 1, 2, 3, 4, 5, 120, tzinfo=timezone(timedelta(hours=2)))
    assert r.to_dict()["timestamp"] == "2026-01-02T03:04:05.000120+02:00"
    d = r.to_dict()
    assert d["dependencies"] == {"cache": "degraded"} and d["latency_ms"] == 3.5 and d["component_name"] == "db"
    r.record_success()
    assert r.timestamp.utcoffset() == timedelta(0) and r.to_dict()["timestamp"].endswith("+00:00")


def test_reports_compare_by_fields():
    t = datetime.now(timezone.utc)
    assert HealthReport(timestamp=t) == HealthReport(timestamp=t)
    assert HealthReport(timestamp=t, latency_ms=1.0) != HealthReport(timestamp=t)


class Fixed(HealthChecker):
    def __init__(self, name, status=HealthState.HEALTHY, score=1.0, component="", fail=False):
        self._name, self.status, self.score, self.component, self.fail = name, status, score, component, fail
        self.runs = 0

    @property
    def name(self):
        return self._name

    async def check(self):
        self.runs += 1
        await asyncio.sleep(0)
        if self.fail:
            raise RuntimeError(self._name)
        return HealthReport(status=self.status, health_score=self.score, component_name=self.component)


def test_checker_is_abstract():
    with pytest.raises(TypeError):
        HealthChecker()

    class NoName(HealthChecker):
        async def check(self):
            return HealthReport()

    with pytest.raises(TypeError):
        NoName()


async def test_empty_monitor():
    m = HealthMonitor()
    assert await m.check_all() == {}
    assert m.get_overall_status() == HealthState.UNKNOWN and m.get_overall_score() == 0.0
    assert m.get_report("x") is None


@pytest.mark.parametrize(
    "a, b, overall",
    [
        ("healthy", "healthy", "healthy"),
        ("healthy", "degraded", "degraded"),
        ("degraded", "unhealthy", "unhealthy"),
        ("unknown", "unhealthy", "unhealthy"),
        ("unknown", "degraded", "degraded"),
        ("healthy", "unknown", "unknown"),
        ("unknown", "unknown", "unknown"),
    ],
)
async def test_overall_status(a, b, overall):
    m = HealthMonitor()
    m.register(Fixed("a", HealthState(a)))
    m.register(Fixed("b", HealthState(b)))
    await m.check_all()
    assert m.get_overall_status() == HealthState(overall)


async def test_scores_names_and_identity():
    m = HealthMonitor()
    m.register(Fixed("x", score=1.0, component="something else"))
    m.register(Fixed("y", score=0.8))
    reports = await m.check_all()
    assert m.get_overall_score() == pytest.approx(0.9)
    assert set(reports) == {"x", "y"} and reports is m._reports
    r = m.get_report("x")
    r.health_score = 0.0
    assert m.get_report("x").health_score == 0.0 and m.get_overall_score() == pytest.approx(0.4)
    m2 = HealthMonitor()
    m2.register(Fixed("same", score=0.2))
    m2.register(Fixed("same", score=0.6))
    await m2.check_all()
    assert len(m2._reports) == 1 and m2.get_overall_score() == 0.6


async def test_failing_checker_stops_the_pass():
    first, second, third = Fixed("1"), Fixed("2", fail=True), Fixed("3")
    m = HealthMonitor([first, second, third])
    with pytest.raises(RuntimeError, match="2"):
        await m.check_all()
    assert list(m._reports) == ["1"] and third.runs == 0
    second.fail = False
    returned = await m.check_all()
    assert list(returned) == ["1", "2", "3"]


async def test_returned_dict_is_the_monitors_own():
    m = HealthMonitor()
    m.register(Fixed("a"))
    first = await m.check_all()
    m.register(Fixed("b"))
    await m.check_all()
    assert "b" in first


@pytest.mark.parametrize("score, shown", [(True, "bool (True)"), ("0.5", "str ('0.5')")])
def test_a_report_score_of_no_number_is_refused_by_the_overall_score_naming_it(score, shown):
    from types import SimpleNamespace

    class Ducked(HealthChecker):
        @property
        def name(self):
            return "d"

        async def check(self):
            return SimpleNamespace(health_score=score, status=HealthState.HEALTHY, component_name="d")

    m = HealthMonitor()
    m.register(Ducked())
    asyncio.run(m.check_all())
    with pytest.raises(TypeError, match=r"^health_score must be a number, not %s$" % re.escape(shown)):
        m.get_overall_score()
