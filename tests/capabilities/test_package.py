"""The package surface of quarlo.capabilities."""
import importlib

import quarlo.capabilities as caps

EXPORTS = ["CapabilityCategory", "CapabilityDescriptor", "ImplementationEntry", "HealthState", "HealthStatus",
           "HealthMonitor", "ResolutionStrategy", "PriorityStrategy", "HealthStrategy", "CostStrategy",
           "LatencyStrategy", "CompositeStrategy", "ContractField", "CapabilityContract", "ValidationResult",
           "CapabilityResult", "CapabilityRegistry", "sync_from_provider_registry", "CapabilityEvent",
           "CapabilityRegisteredEvent", "CapabilityUnregisteredEvent", "CapabilityResolvedEvent",
           "CapabilityFallbackEvent", "CapabilityHealthChangedEvent", "CapabilityStrategyChangedEvent",
           "CapabilityEnabledEvent", "CapabilityError", "CapabilityNotFoundError", "NoImplementationError",
           "CapabilityDisabledError", "StrategyError", "ContractValidationError"]


def test_exports():
    assert caps.__all__ == EXPORTS
    assert "CapabilityDisabledEvent" not in caps.__all__
    assert hasattr(importlib.import_module("quarlo.capabilities.events"), "CapabilityDisabledEvent")
    from quarlo.tools.contracts import ValidationResult
    assert caps.ValidationResult is ValidationResult


def test_names_are_their_modules_objects():
    for name in EXPORTS:
        obj = getattr(caps, name)
        module = importlib.import_module(obj.__module__) if hasattr(obj, "__module__") else None
        if module is not None and module.__name__.startswith("quarlo.capabilities"):
            assert getattr(module, name) is obj


def test_signatures_and_argument_errors():
    import inspect

    import pytest

    assert str(inspect.signature(caps.CapabilityRegistry.register)) == "(self, descriptor, implementations, strategy=None)"
    assert str(inspect.signature(caps.CapabilityRegistry.resolve)) == "(self, name, context=None, strategy=None)"
    assert str(inspect.signature(caps.CompositeStrategy)) == "(weights=None)"
    assert inspect.iscoroutinefunction(caps.PriorityStrategy.select)
    with pytest.raises(TypeError, match=r"register\(\) missing 2 required positional arguments"):
        caps.CapabilityRegistry().register()
    with pytest.raises(TypeError, match="unexpected keyword argument 'latency'"):
        caps.ImplementationEntry("a", "p", None).record_usage(True, latency=1.0)
