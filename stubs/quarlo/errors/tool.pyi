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
    retryable: bool

class ToolNotFoundError(ToolError):
    def __init__(self, name: str) -> None: ...

class ToolProviderMismatchError(ToolError):
    def __init__(self, tool: str, provider: str, available: list[str]) -> None: ...

class ToolPermissionDeniedError(ToolError):
    def __init__(self, tool: str, required: list[str], actual: list[str]) -> None: ...

class ToolValidationError(ToolError):
    def __init__(self, tool: str, reason: str) -> None: ...

class ToolExecutionError(ToolError):
    def __init__(self, tool: str, reason: str) -> None: ...

class ToolTimeoutError(ToolError):
    def __init__(self, tool: str, timeout_ms: float) -> None: ...

class ToolBudgetExceededError(ToolError):
    def __init__(self, tool: str, budget: float, cost: float) -> None: ...

class ToolCancelledError(ToolError):
    def __init__(self, tool: str) -> None: ...

class ToolCircuitBreakerOpenError(ToolError):
    def __init__(self, tool: str, failures: int) -> None: ...
