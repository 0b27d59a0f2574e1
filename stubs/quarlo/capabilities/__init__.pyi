"""The capability registry: descriptors, implementation entries, health, resolution strategies, contracts, events, errors and the provider registry sync."""
from quarlo.capabilities.contract import CapabilityContract as CapabilityContract
from quarlo.capabilities.contract import ContractField as ContractField
from quarlo.capabilities.contract import ValidationResult as ValidationResult
from quarlo.capabilities.descriptor import CapabilityCategory as CapabilityCategory
from quarlo.capabilities.descriptor import CapabilityDescriptor as CapabilityDescriptor
from quarlo.capabilities.errors import CapabilityDisabledError as CapabilityDisabledError
from quarlo.capabilities.errors import CapabilityError as CapabilityError
from quarlo.capabilities.errors import CapabilityNotFoundError as CapabilityNotFoundError
from quarlo.capabilities.errors import ContractValidationError as ContractValidationError
from quarlo.capabilities.errors import NoImplementationError as NoImplementationError
from quarlo.capabilities.errors import StrategyError as StrategyError
from quarlo.capabilities.events import CapabilityEnabledEvent as CapabilityEnabledEvent
from quarlo.capabilities.events import CapabilityEvent as CapabilityEvent
from quarlo.capabilities.events import CapabilityFallbackEvent as CapabilityFallbackEvent
from quarlo.capabilities.events import CapabilityHealthChangedEvent as CapabilityHealthChangedEvent
from quarlo.capabilities.events import CapabilityRegisteredEvent as CapabilityRegisteredEvent
from quarlo.capabilities.events import CapabilityResolvedEvent as CapabilityResolvedEvent
from quarlo.capabilities.events import CapabilityStrategyChangedEvent as CapabilityStrategyChangedEvent
from quarlo.capabilities.events import CapabilityUnregisteredEvent as CapabilityUnregisteredEvent
from quarlo.capabilities.health import HealthMonitor as HealthMonitor
from quarlo.capabilities.health import HealthState as HealthState
from quarlo.capabilities.health import HealthStatus as HealthStatus
from quarlo.capabilities.implementation import ImplementationEntry as ImplementationEntry
from quarlo.capabilities.registry import CapabilityRegistry as CapabilityRegistry
from quarlo.capabilities.result import CapabilityResult as CapabilityResult
from quarlo.capabilities.strategy import CompositeStrategy as CompositeStrategy
from quarlo.capabilities.strategy import CostStrategy as CostStrategy
from quarlo.capabilities.strategy import HealthStrategy as HealthStrategy
from quarlo.capabilities.strategy import LatencyStrategy as LatencyStrategy
from quarlo.capabilities.strategy import PriorityStrategy as PriorityStrategy
from quarlo.capabilities.strategy import ResolutionStrategy as ResolutionStrategy
from quarlo.capabilities.sync import sync_from_provider_registry as sync_from_provider_registry

__all__ = ["CapabilityCategory", "CapabilityDescriptor", "ImplementationEntry", "HealthState", "HealthStatus",
           "HealthMonitor", "ResolutionStrategy", "PriorityStrategy", "HealthStrategy", "CostStrategy",
           "LatencyStrategy", "CompositeStrategy", "ContractField", "CapabilityContract", "ValidationResult",
           "CapabilityResult", "CapabilityRegistry", "sync_from_provider_registry", "CapabilityEvent",
           "CapabilityRegisteredEvent", "CapabilityUnregisteredEvent", "CapabilityResolvedEvent",
           "CapabilityFallbackEvent", "CapabilityHealthChangedEvent", "CapabilityStrategyChangedEvent",
           "CapabilityEnabledEvent", "CapabilityError", "CapabilityNotFoundError", "NoImplementationError",
           "CapabilityDisabledError", "StrategyError", "ContractValidationError"]
