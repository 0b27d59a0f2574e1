from quarlo.runtime.agent import AgentObservability, AgentResult, AgentStatus, AgentUsage, ToolCallRecord
from quarlo.runtime.agent.observability import AgentExecutionRecord


def result(status=AgentStatus.COMPLETED, calls=0, cost=0.0):
    recs = [ToolCallRecord("t", "{}", 1, True) for _ in range(calls)]
    return AgentResult("o", "agent", "tool", 2, recs, AgentUsage(), cost, status, {})


def test_records_runs_and_counts():
    o = AgentObservability()
    assert o.get_stats() == {"total_executions": 0} and o.executions == []
    r = result(AgentStatus.MAX_ITERATIONS, calls=3, cost=-1.5)
    o.record_execution(r)
    o.record_execution(r)
    assert o.executions[0] == o.executions[1] == AgentExecutionRecord("agent", "tool", "max_iterations", 2, 3, -1.5)
    assert type(o.executions[0].status) is str
    stats = o.get_stats()
    stats["total_executions"] = 99
    assert o.get_stats() == {"total_executions": 2}
    o.executions.clear()
    assert o.get_stats() == {"total_executions": 0}


def test_a_result_that_cannot_be_read_appends_nothing():
    o = AgentObservability()
    try:
        o.record_execution(object())
    except AttributeError:
        pass
    assert o.executions == []
