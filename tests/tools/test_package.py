import pytest

import quarlo.errors.tool as error_module
import quarlo.tools
import quarlo.tools.errors
from quarlo.errors.tool import ToolNotFoundError
from quarlo.tools import Tool, ToolRegistry
from quarlo.tools.factory import _get_default_registry, create

PACKAGE_NAMES = [
    "Tool", "tool", "FunctionTool", "ToolSchemaError", "ToolCapability", "ToolCategory", "ToolContract",
    "ToolDescriptor", "ToolDiscoveryQuery", "ToolPermission", "ToolRuntimeResult", "ValidationResult", "ToolError",
    "ToolNotFoundError", "ToolPermissionDeniedError", "ToolValidationError", "ToolExecutionError", "ToolTimeoutError",
    "ToolBudgetExceededError", "ToolCancelledError", "ToolCircuitBreakerOpenError", "create", "ToolObservability",
    "PermissionChecker", "PermissionResult", "RetryPolicy", "CircuitBreaker", "ToolExecutionPolicy", "ToolProvider",
    "ToolProviderRegistry", "ToolRegistry", "ToolRuntime", "ToolValidator", "ResultTransformer", "SchemaValidator",
    "PermissionPolicy",
]
ERROR_NAMES = [
    "ToolBudgetExceededError", "ToolCancelledError", "ToolCircuitBreakerOpenError", "ToolError", "ToolExecutionError",
    "ToolNotFoundError", "ToolPermissionDeniedError", "ToolProviderMismatchError", "ToolTimeoutError",
    "ToolValidationError",
]


def test_public_names():
    assert quarlo.tools.__all__ == PACKAGE_NAMES
    assert quarlo.tools.errors.__all__ == ERROR_NAMES
    for name in PACKAGE_NAMES:
        assert getattr(quarlo.tools, name) is not None
    for name in ERROR_NAMES:
        assert getattr(quarlo.tools.errors, name) is getattr(error_module, name)
    assert not hasattr(quarlo.tools, "ToolProviderMismatchError")
    assert quarlo.tools.ToolError is error_module.ToolError


class Configurable(Tool):
    def __init__(self, factor=1):
        self.factor = factor

    @property
    def name(self):
        return "configurable"

    @property
    def description(self):
        return "d"

    async def execute(self, **kwargs):
        return self.factor


def test_create():
    with pytest.raises(ToolNotFoundError) as e:
        create("nothing-here")
    assert str(e.value) == "Tool 'nothing-here' not found"
    assert _get_default_registry() is _get_default_registry()
    assert isinstance(_get_default_registry(), ToolRegistry)

    registry = ToolRegistry()
    registry.register("calculator", Configurable)
    a, b = create("calculator", registry), create("calculator", registry=registry)
    assert isinstance(a, Configurable) and a is not b
    assert create("calculator", registry, factor=3).factor == 3
    with pytest.raises(TypeError):
        create("calculator", registry, nope=1)
    with pytest.raises(ToolNotFoundError):
        create("other", ToolRegistry())

    _get_default_registry().register("configurable", Configurable)
    try:
        assert isinstance(create("configurable"), Configurable)
    finally:
        _get_default_registry().unregister("configurable")
