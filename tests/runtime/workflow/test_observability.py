from quarlo.runtime.workflow import WorkflowObservability
from quarlo.runtime.workflow.contracts import WorkflowError, WorkflowResult, WorkflowStatus, WorkflowUsage
from quarlo.runtime.workflow.observability import WorkflowExecutionRecord


def result(status=WorkflowStatus.COMPLETED, **kw):
    return WorkflowResult("flow", "1.0", {"a": {}}, status, 3, 2, 1, 0, 12.5, WorkflowUsage(), 0.0, **kw)


def test_records_and_counts():
    o = WorkflowObservability()
    assert o.executions == [] and o.get_stats() == {"total_executions": 0}
    view = o.executions
    r = result()
    o.record_execution(r)
    o.record_execution(r)
    assert view == [WorkflowExecutionRecord("flow", "completed", 3, 2, 1, 12.5, 0.0)] * 2
    assert type(view[0].status) is str and o._records is view
    assert o.get_stats() == {"total_executions": 2}


def test_failed_run_keeps_only_status_and_counts():
    o = WorkflowObservability()
    o.record_execution(result(WorkflowStatus.FAILED, error=WorkflowError("WORKFLOW_TIMEOUT", "late")))
    rec = o.executions[0]
    assert rec.status == "failed" and not hasattr(rec, "error")
    assert o.get_stats() == {"total_executions": 1}


def test_an_unreadable_result_appends_nothing():
    o = WorkflowObservability()
    try:
        o.record_execution(object())
    except AttributeError:
        pass
    assert o.executions == []
