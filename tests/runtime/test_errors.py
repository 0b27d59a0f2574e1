import pickle

import pytest

from quarlo.errors.base import QuarloError
from quarlo.runtime.errors import (
    BudgetExceededError, CancellationError, PermissionDeniedError, PipelineError, PipelineTimeoutError,
    RuntimeExecutionError, SecretNotFoundError, SecretStoreNotConfiguredError, StageExecutionError,
    StageTimeoutError, ValidationError,
)


def test_pipeline_error_defaults_and_details_copy():
    e = PipelineError("went wrong")
    assert (str(e), e.message, e.code, e.details, e.stage) == ("went wrong", "went wrong", "PIPELINE_ERROR", {}, None)
    given = {"stage": "x", "attempt": 2}
    e = PipelineError("m", stage="execution", details=given)
    assert list(e.details.items()) == [("stage", "execution"), ("attempt", 2)]
    assert given == {"stage": "x", "attempt": 2}
    e = PipelineError("m", stage="")
    assert e.stage == "" and "stage" not in e.details


def test_stage_execution_error_with_and_without_cause():
    e = StageExecutionError("execution", "boom")
    assert str(e) == "Stage 'execution' failed: boom"
    assert list(e.details) == ["reason", "stage"] and e.stage == "execution"
    cause = SecretNotFoundError("api_key")
    e = StageExecutionError("execution", "boom", cause)
    assert list(e.details.items()) == [("reason", "boom"), ("cause_type", "SecretNotFoundError"),
                                       ("cause_message", "Secret 'api_key' not found"), ("stage", "execution")]
    assert StageExecutionError("s", "r", ValueError("v")).details["cause_type"] == "ValueError"


@pytest.mark.parametrize("error, code, message, details", [
    (PipelineTimeoutError("req", 120000.0), "PIPELINE_TIMEOUT", "Pipeline timed out after 120000.0ms",
     {"request_id": "req", "timeout_ms": 120000.0}),
    (PipelineTimeoutError("req", 2.5), "PIPELINE_TIMEOUT", "Pipeline timed out after 2.5ms",
     {"request_id": "req", "timeout_ms": 2.5}),
    (StageTimeoutError("validation", 30000.0), "STAGE_TIMEOUT", "Stage 'validation' timed out after 30000.0ms",
     {"timeout_ms": 30000.0, "stage": "validation"}),
    (ValidationError("request.id", "Request ID is required"), "VALIDATION_ERROR",
     "Validation failed for 'request.id': Request ID is required", {"field": "request.id",
                                                                     "reason": "Request ID is required"}),
    (CancellationError("r1"), "REQUEST_CANCELLED", "Request 'r1' was cancelled", {"request_id": "r1"}),
    (BudgetExceededError(["a", "b"], {"tokens_used": 5}), "BUDGET_EXCEEDED", "Budget exceeded: a, b",
     {"exceeded_items": ["a", "b"], "tokens_used": 5}),
    (BudgetExceededError([], {}), "BUDGET_EXCEEDED", "Budget exceeded: ", {"exceeded_items": []}),
    (SecretNotFoundError("k"), "SECRET_NOT_FOUND", "Secret 'k' not found", {"name": "k"}),
    (SecretStoreNotConfiguredError(), "SECRET_STORE_NOT_CONFIGURED", "Secret store is not configured", {}),
    (PermissionDeniedError("execution", ["llm:call"], []), "PERMISSION_DENIED",
     "Permission denied for stage 'execution'. Required: ['llm:call'], Actual: []",
     {"stage": "execution", "required": ["llm:call"], "actual": []}),
])
def test_codes_messages_details(error, code, message, details):
    assert (error.code, str(error), error.message) == (code, message, message)
    assert list(error.details.items()) == list(details.items())


def test_detail_order_and_stage_accessors():
    assert list(StageTimeoutError("v", 1.0).details) == ["timeout_ms", "stage"]
    assert PipelineTimeoutError("r", 1.0).stage is None and ValidationError("f", "r").stage is None
    # A budget entry named exceeded_items replaces the list but keeps the first position.
    e = BudgetExceededError(["x"], {"a": 1, "exceeded_items": "over"})
    assert list(e.details.items()) == [("exceeded_items", "over"), ("a", 1)]
    for cls_error in (CancellationError("r"), PermissionDeniedError("s", [], [])):
        assert not hasattr(cls_error, "stage")


def test_hierarchy():
    branch = [PipelineTimeoutError("r", 1.0), StageExecutionError("s", "r"), StageTimeoutError("s", 1.0),
              ValidationError("f", "r")]
    others = [CancellationError("r"), BudgetExceededError([], {}), PermissionDeniedError("s", [], []),
              SecretNotFoundError("n"), SecretStoreNotConfiguredError()]
    for e in branch:
        assert isinstance(e, PipelineError)
    for e in others:
        assert not isinstance(e, PipelineError)
    for e in branch + others + [PipelineError("m")]:
        assert isinstance(e, RuntimeExecutionError) and isinstance(e, QuarloError)
    with pytest.raises(PipelineError):
        raise StageExecutionError("s", "r")


def test_quotes_in_permission_names_are_escaped_and_pickling_keeps_fields():
    e = PermissionDeniedError("s", ["it's"], ["a"])
    assert "Required: ['it\\'s']" in str(e)
    copy = pickle.loads(pickle.dumps(StageExecutionError("s", "r")))
    assert (type(copy), copy.code, copy.message, copy.details, copy.stage) == (
        StageExecutionError, "STAGE_EXECUTION_ERROR", "Stage 's' failed: r", {"reason": "r", "stage": "s"}, "s")


def test_missing_arguments_raise_type_error():
    with pytest.raises(TypeError):
        StageExecutionError("only-stage")
