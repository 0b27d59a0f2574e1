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
