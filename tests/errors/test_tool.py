import pytest

from quarlo.errors import tool
from quarlo.errors.base import QuarloError

SUBCLASSES = [
    "ToolNotFoundError", "ToolProviderMismatchError", "ToolPermissionDeniedError", "ToolValidationError",
    "ToolExecutionError", "ToolTimeoutError", "ToolBudgetExceededError", "ToolCancelledError",
    "ToolCircuitBreakerOpenError",
]


@pytest.mark.parametrize(
    "err, message, code, details",
    [
        (tool.ToolNotFoundError("calc"), "Tool 'calc' not found", "TOOL_NOT_FOUND", {"name": "calc"}),
        (tool.ToolProviderMismatchError("search", "remote", []),
         "Tool 'search' is not served by provider 'remote' (registered providers: none)", "TOOL_PROVIDER_MISMATCH",
         {"tool": "search", "provider": "remote", "available": []}),
        (tool.ToolProviderMismatchError("s", "r", ["local", "cloud"]),
         "Tool 's' is not served by provider 'r' (registered providers: local, cloud)", "TOOL_PROVIDER_MISMATCH",
         {"tool": "s", "provider": "r", "available": ["local", "cloud"]}),
        (tool.ToolProviderMismatchError("s", "r", ["cloud", "local", "cloud"]),
         "Tool 's' is not served by provider 'r' (registered providers: cloud, local, cloud)",
         "TOOL_PROVIDER_MISMATCH", {"tool": "s", "provider": "r", "available": ["cloud", "local", "cloud"]}),
        (tool.ToolPermissionDeniedError(tool="t", required=["admin"], actual=[]), "Permission denied for tool 't'",
         "TOOL_PERMISSION_DENIED", {"tool": "t", "required": ["admin"], "actual": []}),
        (tool.ToolValidationError(tool="t", reason=""), "Validation failed for tool 't': ", "TOOL_VALIDATION_ERROR",
         {"tool": "t", "reason": ""}),
        (tool.ToolExecutionError("t", "boom"), "Execution failed for tool 't': boom", "TOOL_EXECUTION_ERROR",
         {"tool": "t", "reason": "boom"}),
        (tool.ToolTimeoutError(tool="t", timeout_ms=30000), "Tool 't' timed out after 30000ms", "TOOL_TIMEOUT",
         {"tool": "t", "timeout_ms": 30000}),
        (tool.ToolTimeoutError("t", 2500.0), "Tool 't' timed out after 2500.0ms", "TOOL_TIMEOUT",
         {"tool": "t", "timeout_ms": 2500.0}),
        (tool.ToolBudgetExceededError(tool="t", budget=1.0, cost=1.5), "Tool 't' exceeded budget: 1.5 > 1.0",
         "TOOL_BUDGET_EXCEEDED", {"tool": "t", "budget": 1.0, "cost": 1.5}),
        (tool.ToolCancelledError("t"), "Tool 't' execution cancelled", "TOOL_CANCELLED", {"tool": "t"}),
        (tool.ToolCircuitBreakerOpenError(tool="t", failures=1), "Circuit breaker open for tool 't' after 1 failures",
         "TOOL_CIRCUIT_BREAKER_OPEN", {"tool": "t", "failures": 1}),
    ],
)
def test_messages_codes_and_details(err, message, code, details):
    assert (str(err), err.code, err.details) == (message, code, details)
    assert list(err.details) == list(details)


def test_lists_stay_the_callers_lists():
    available = []
    assert tool.ToolProviderMismatchError("s", "r", available).details["available"] is available


def test_retryable_on_classes_and_instances():
    assert tool.ToolError.retryable is True
    assert tool.ToolError("m").retryable is True
    assert tool.ToolTimeoutError.retryable is False
    assert tool.ToolTimeoutError("t", 1).retryable is False
    for name in SUBCLASSES:
        cls = getattr(tool, name)
        assert cls.__bases__ == (tool.ToolError,)
        if name != "ToolTimeoutError":
            assert cls.retryable is True


def test_instance_retryable_wins_over_the_class():
    class MCPError(tool.ToolError):
        def __init__(self, message, retryable=True):
            super().__init__(message=message, code="MCP_ERROR", details={})
            self.retryable = retryable

    quiet = MCPError("m", retryable=False)
    assert quiet.retryable is False
    assert MCPError.retryable is True
    assert MCPError("other").retryable is True
    assert tool.ToolError.retryable is True


def test_subclass_of_a_member_carries_its_message_code_and_details():
    class MCPToolError(tool.ToolExecutionError):
        def __init__(self, tool_name, reason):
            super().__init__(tool=tool_name, reason=reason)

    err = MCPToolError("srv.tool", "failed")
    assert (str(err), err.code) == ("Execution failed for tool 'srv.tool': failed", "TOOL_EXECUTION_ERROR")
    assert type(err).__name__ == "MCPToolError"


def test_plain_tool_error():
    err = tool.ToolError("no implementation")
    assert (err.code, err.details, err.retryable) == ("UNKNOWN_ERROR", {}, True)
    err = tool.ToolError(message="m", code="MCP_CONNECTION", details={"server": "s"})
    assert (err.code, err.details) == ("MCP_CONNECTION", {"server": "s"})
    assert issubclass(tool.ToolError, QuarloError)


@pytest.mark.parametrize("name", SUBCLASSES)
def test_every_parameter_is_required(name):
    with pytest.raises(TypeError):
        getattr(tool, name)()


@pytest.mark.parametrize(
    "err",
    [
        tool.ToolTimeoutError("t", 2500.0),
        tool.ToolBudgetExceededError(tool="t", budget=1, cost=2.5),
        tool.ToolProviderMismatchError("s", "r", ["a"]),
        tool.ToolError("m", code="C", details={"k": [1]}),
    ],
)
def test_pickle_round_trip_keeps_class_text_code_details_and_own_retryable(err):
    import pickle

    err.retryable = not type(err).retryable
    copy = pickle.loads(pickle.dumps(err))
    assert type(copy) is type(err)
    assert (str(copy), copy.code, copy.details, copy.retryable) == (str(err), err.code, err.details, err.retryable)
