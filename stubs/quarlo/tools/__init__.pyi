"""Tools: the tool interface, decorator, registry, permissions, providers and the tool runtime."""
from quarlo.tools.base import Tool as Tool
from quarlo.tools.contracts import (ToolCapability as ToolCapability, ToolCategory as ToolCategory,
                                    ToolContract as ToolContract, ToolDescriptor as ToolDescriptor,
                                    ToolDiscoveryQuery as ToolDiscoveryQuery, ToolPermission as ToolPermission,
                                    ToolRuntimeResult as ToolRuntimeResult, ValidationResult as ValidationResult)
from quarlo.tools.decorator import FunctionTool as FunctionTool, ToolSchemaError as ToolSchemaError, tool as tool
from quarlo.tools.errors import (ToolBudgetExceededError as ToolBudgetExceededError,
                                 ToolCancelledError as ToolCancelledError,
                                 ToolCircuitBreakerOpenError as ToolCircuitBreakerOpenError, ToolError as ToolError,
                                 ToolExecutionError as ToolExecutionError, ToolNotFoundError as ToolNotFoundError,
                                 ToolPermissionDeniedError as ToolPermissionDeniedError,
                                 ToolTimeoutError as ToolTimeoutError, ToolValidationError as ToolValidationError)
from quarlo.tools.factory import create as create
from quarlo.tools.observability import ToolObservability as ToolObservability
from quarlo.tools.permissions import PermissionChecker as PermissionChecker, PermissionResult as PermissionResult
from quarlo.tools.policy import (CircuitBreaker as CircuitBreaker, RetryPolicy as RetryPolicy,
                                 ToolExecutionPolicy as ToolExecutionPolicy)
from quarlo.tools.providers import ToolProvider as ToolProvider, ToolProviderRegistry as ToolProviderRegistry
from quarlo.tools.registry import ToolRegistry as ToolRegistry
from quarlo.tools.runtime import ToolRuntime as ToolRuntime
from quarlo.tools.validators import (PermissionPolicy as PermissionPolicy, ResultTransformer as ResultTransformer,
                                     SchemaValidator as SchemaValidator, ToolValidator as ToolValidator)

__all__: list[str]

__all__ = ["Tool", "tool", "FunctionTool", "ToolSchemaError", "ToolCapability", "ToolCategory", "ToolContract", "ToolDescriptor", "ToolDiscoveryQuery", "ToolPermission", "ToolRuntimeResult", "ValidationResult", "ToolError", "ToolNotFoundError", "ToolPermissionDeniedError", "ToolValidationError", "ToolExecutionError", "ToolTimeoutError", "ToolBudgetExceededError", "ToolCancelledError", "ToolCircuitBreakerOpenError", "create", "ToolObservability", "PermissionChecker", "PermissionResult", "RetryPolicy", "CircuitBreaker", "ToolExecutionPolicy", "ToolProvider", "ToolProviderRegistry", "ToolRegistry", "ToolRuntime", "ToolValidator", "ResultTransformer", "SchemaValidator", "PermissionPolicy"]
