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
