"""The tool error family (the classes of quarlo.errors.tool)."""
from quarlo.errors.tool import (ToolBudgetExceededError as ToolBudgetExceededError,
                                ToolCancelledError as ToolCancelledError,
                                ToolCircuitBreakerOpenError as ToolCircuitBreakerOpenError, ToolError as ToolError,
                                ToolExecutionError as ToolExecutionError, ToolNotFoundError as ToolNotFoundError,
                                ToolPermissionDeniedError as ToolPermissionDeniedError,
                                ToolProviderMismatchError as ToolProviderMismatchError,
                                ToolTimeoutError as ToolTimeoutError, ToolValidationError as ToolValidationError)

__all__: list[str]

__all__ = ["ToolBudgetExceededError", "ToolCancelledError", "ToolCircuitBreakerOpenError", "ToolError", "ToolExecutionError", "ToolNotFoundError", "ToolPermissionDeniedError", "ToolProviderMismatchError", "ToolTimeoutError", "ToolValidationError"]
