import pytest

from quarlo.tools import ToolObservability, ToolRuntimeResult


def result(name, success, latency, provider="p", code=None):
    return ToolRuntimeResult("c", name, success, latency_ms=latency, provider=provider, error_code=code)


def test_stats():
    obs = ToolObservability()
    assert obs.executions == [] and obs.get_stats() == {"total": 0, "success": 0, "failure": 0, "avg_latency_ms": 0.0}
    obs.record_execution(result("calculator", True, 10.0))
    obs.record_execution(result("calculator", False, 20.0, code="ToolTimeoutError"))
    obs.record_execution(result("web_search", True, 1.0))
    assert obs.get_stats("calculator") == {"total": 2, "success": 1, "failure": 1, "avg_latency_ms": 15.0}
    assert obs.get_stats()["total"] == 3 and obs.get_stats("")["total"] == 3
    assert obs.get_stats("none")["total"] == 0
    rec = obs.executions[1]
    assert (rec.call_id, rec.tool_name, rec.success, rec.latency_ms, rec.provider, rec.error_code) == (
        "c", "calculator", False, 20.0, "p", "ToolTimeoutError")
    obs.executions.append(obs.executions[0])
    assert obs.get_stats("calculator")["total"] == 3


def test_mean_unrounded():
    obs = ToolObservability()
    for latency in (10.0, 10.0, 11.0):
        obs.record_execution(result("t", True, latency))
    assert obs.get_stats()["avg_latency_ms"] == 10.333333333333334


@pytest.mark.parametrize("latency", ["5", None, True, b"5"])
def test_a_latency_of_no_number_is_refused_by_name(latency):
    # A duck-typed result's latency is kept as given; the stats name it when they cannot add it up.
    import types

    obs = ToolObservability()
    obs.record_execution(types.SimpleNamespace(call_id="c", tool_name="t", success=True, latency_ms=latency,
                                               provider="p", error_code=None))
    with pytest.raises((TypeError, ValueError), match="ToolExecutionRecord latency_ms"):
        obs.get_stats()
