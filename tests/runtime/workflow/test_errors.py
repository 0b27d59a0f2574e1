import pytest

from quarlo.errors.base import QuarloError
from quarlo.runtime.workflow.errors import (WorkflowCancelledError, WorkflowError, WorkflowNodeFailedError,
                                            WorkflowNotFoundError, WorkflowTimeoutError, WorkflowValidationError)


@pytest.mark.parametrize("exc, message, code, details", [
    (WorkflowNotFoundError("flow"), "Workflow 'flow' not found", "WORKFLOW_NOT_FOUND", {"name": "flow"}),
    (WorkflowNotFoundError(""), "Workflow '' not found", "WORKFLOW_NOT_FOUND", {"name": ""}),
    (WorkflowNotFoundError("it's"), "Workflow 'it's' not found", "WORKFLOW_NOT_FOUND", {"name": "it's"}),
    (WorkflowValidationError(""), "Workflow validation failed: ", "WORKFLOW_VALIDATION_ERROR", {"reason": ""}),
    (WorkflowTimeoutError("w1", 250), "Workflow 'w1' timed out after 250.0ms", "WORKFLOW_TIMEOUT",
     {"workflow_id": "w1", "timeout_ms": 250}),
    (WorkflowTimeoutError("w1", 0.5), "Workflow 'w1' timed out after 0.5ms", "WORKFLOW_TIMEOUT",
     {"workflow_id": "w1", "timeout_ms": 0.5}),
    (WorkflowNodeFailedError("n", "boom"), "Node 'n' failed: boom", "WORKFLOW_NODE_FAILED",
     {"node_name": "n", "reason": "boom"}),
    (WorkflowCancelledError("w\ud800"), "Workflow 'w\ud800' cancelled", "WORKFLOW_CANCELLED",
     {"workflow_id": "w\ud800"}),
])
def test_messages_codes_details(exc, message, code, details):
    assert (str(exc), exc.message, exc.code, exc.details) == (message, message, code, details)
    assert list(exc.details) == list(details)
    assert isinstance(exc, WorkflowError) and isinstance(exc, QuarloError)
    with pytest.raises(WorkflowError):
        raise exc


def test_timeout_keeps_the_number_in_details():
    e = WorkflowTimeoutError("w", 1000.0)
    assert e.details["timeout_ms"] == 1000.0 and str(e).endswith("after 1000.0ms")


def test_base_is_built_as_the_root():
    e = WorkflowError("plain")
    assert (str(e), e.code, e.details) == ("plain", "UNKNOWN_ERROR", {})
    assert WorkflowError("m", "MY_CODE", {"a": 1}).code == "MY_CODE"


def test_constructors_take_exactly_their_values():
    with pytest.raises(TypeError):
        WorkflowNotFoundError("a", "CODE")
    with pytest.raises(TypeError):
        WorkflowTimeoutError("w")
