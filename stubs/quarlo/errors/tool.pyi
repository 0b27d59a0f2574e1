"""Tool errors."""
from quarlo.errors.base import QuarloError as QuarloError

__all__ = [
    "ToolError",
    "ToolNotFoundError",
    "ToolProviderMismatchError",
    "ToolPermissionDeniedError",
    "ToolValidationError",
    "ToolExecutionError",
    "ToolTimeoutError",
    "ToolBudgetExceededError",
    "ToolCancelledError",
    "ToolCircuitBreakerOpenError",
]

class ToolError(QuarloError):
    """Root of the tool errors. `retryable` (a class default an instance may override) tells the tool
    runtime whether a failed attempt may be tried again."""
    retryable: bool

class ToolNotFoundError(ToolError):
    """No tool is registered under the name."""
    def __init__(self, name: str) -> None: ...

class ToolProviderMismatchError(ToolError):
    """The pinned provider does not serve the tool."""
    def __init__(self, tool: str, provider: str, available: list[str]) -> None: ...

class ToolPermissionDeniedError(ToolError):
    """The caller lacks a permission the tool requires."""
    def __init__(self, tool: str, required: list[str], actual: list[str]) -> None: ...

class ToolValidationError(ToolError):
    """The tool's arguments are invalid."""
    def __init__(self, tool: str, reason: str) -> None: ...

class ToolExecutionError(ToolError):
    """The tool failed while running."""
    def __init__(self, tool: str, reason: str) -> None: ...

class ToolTimeoutError(ToolError):
    """The tool ran out of time (`timeout_ms` in milliseconds). Not retryable."""
    def __init__(self, tool: str, timeout_ms: float) -> None: ...

class ToolBudgetExceededError(ToolError):
    """The call would take the batch's cost past its budget."""
    def __init__(self, tool: str, budget: float, cost: float) -> None: ...

class ToolCancelledError(ToolError):
    """The tool call was cancelled."""
    def __init__(self, tool: str) -> None: ...

class ToolCircuitBreakerOpenError(ToolError):
    """The tool's circuit breaker is open after repeated failures."""
    def __init__(self, tool: str, failures: int) -> None: ...
