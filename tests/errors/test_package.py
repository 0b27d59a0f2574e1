import importlib
import pkgutil

import pytest

import quarlo
import quarlo.errors
from quarlo.errors import tool

NAMES = [
    ("QuarloError", "base"), ("AgentError", "agent"), ("AgentNotFoundError", "agent"), ("ConfigError", "config"),
    ("ConfigValidationError", "config"), ("MemoryOperationError", "memory"), ("MemoryStorageError", "memory"),
    ("MiddlewareError", "middleware"), ("ProviderError", "provider"), ("ProviderNotFoundError", "provider"),
    ("ProviderRateLimitError", "provider"), ("ProviderTimeoutError", "provider"),
    ("SpeechProviderNotFoundError", "speech"), ("ToolError", "tool"), ("ToolNotFoundError", "tool"),
]
MODULES = ["base", "agent", "config", "memory", "middleware", "provider", "speech", "tool"]


def test_public_names_in_order_are_the_family_modules_own_classes():
    assert quarlo.errors.__all__ == [name for name, _ in NAMES]
    for name, module in NAMES:
        family = importlib.import_module(f"quarlo.errors.{module}")
        assert getattr(quarlo.errors, name) is getattr(family, name)
        assert getattr(family, name).__module__ == f"quarlo.errors.{module}"


def test_a_handler_for_the_package_name_catches_the_family_error():
    with pytest.raises(quarlo.errors.ToolError):
        raise tool.ToolNotFoundError("x")


def test_other_members_are_not_published_by_the_package():
    assert "ToolTimeoutError" not in quarlo.errors.__all__
    assert "MemoryNotFoundError" not in quarlo.errors.__all__


def test_walk_packages_lists_every_errors_module_and_each_imports():
    listed = {name for _, name, _ in pkgutil.walk_packages(quarlo.__path__, "quarlo.")}
    for module in ["quarlo.errors"] + [f"quarlo.errors.{m}" for m in MODULES]:
        assert module in listed
        assert importlib.import_module(module).__name__ == module
