"""Typed records of the capability registry's events."""
import datetime

class CapabilityEvent:
    """Base of the capability event records: event type and UTC timestamp."""
    event_type: str
    timestamp: datetime.datetime
    def __init__(self, event_type: str = "", timestamp: datetime.datetime = ...) -> None: ...

class CapabilityRegisteredEvent(CapabilityEvent):
    """A capability was registered."""
    capability_name: str
    implementation_name: str
    plugin_name: str
    priority: int
    def __init__(self, event_type: str = "capability.registered", timestamp: datetime.datetime = ...,
                 capability_name: str = "", implementation_name: str = "", plugin_name: str = "",
                 priority: int = 50) -> None: ...

class CapabilityUnregisteredEvent(CapabilityEvent):
    """A capability was removed."""
    capability_name: str
    implementation_name: str
    def __init__(self, event_type: str = "capability.unregistered", timestamp: datetime.datetime = ...,
                 capability_name: str = "", implementation_name: str = "") -> None: ...

class CapabilityResolvedEvent(CapabilityEvent):
    """A capability was resolved."""
    capability_name: str
    selected_implementation: str
    resolution_strategy: str
    alternatives_count: int
    resolution_time_ms: float
    def __init__(self, event_type: str = "capability.resolved", timestamp: datetime.datetime = ...,
                 capability_name: str = "", selected_implementation: str = "", resolution_strategy: str = "",
                 alternatives_count: int = 0, resolution_time_ms: float = 0.0) -> None: ...

class CapabilityFallbackEvent(CapabilityEvent):
    """A call fell back to another implementation."""
    capability_name: str
    failed_implementation: str
    fallback_implementation: str
    failure_reason: str
    fallback_level: int
    def __init__(self, event_type: str = "capability.fallback_triggered", timestamp: datetime.datetime = ...,
                 capability_name: str = "", failed_implementation: str = "", fallback_implementation: str = "",
                 failure_reason: str = "", fallback_level: int = 0) -> None: ...

class CapabilityHealthChangedEvent(CapabilityEvent):
    """An implementation's health state changed."""
    capability_name: str
    implementation_name: str
    old_status: str
    new_status: str
    consecutive_failures: int
    def __init__(self, event_type: str = "capability.health_changed", timestamp: datetime.datetime = ...,
                 capability_name: str = "", implementation_name: str = "", old_status: str = "",
                 new_status: str = "", consecutive_failures: int = 0) -> None: ...

class CapabilityStrategyChangedEvent(CapabilityEvent):
    """A capability's strategy was replaced."""
    capability_name: str
    old_strategy: str
    new_strategy: str
    changed_by: str
    def __init__(self, event_type: str = "capability.strategy_changed", timestamp: datetime.datetime = ...,
                 capability_name: str = "", old_strategy: str = "", new_strategy: str = "",
                 changed_by: str = "") -> None: ...

class CapabilityDisabledEvent(CapabilityEvent):
    """A capability was disabled."""
    capability_name: str
    disabled_by: str
    def __init__(self, event_type: str = "capability.disabled", timestamp: datetime.datetime = ...,
                 capability_name: str = "", disabled_by: str = "") -> None: ...

class CapabilityEnabledEvent(CapabilityEvent):
    """A capability was enabled."""
    capability_name: str
    enabled_by: str
    def __init__(self, event_type: str = "capability.enabled", timestamp: datetime.datetime = ...,
                 capability_name: str = "", enabled_by: str = "") -> None: ...

__all__ = ["CapabilityEvent", "CapabilityRegisteredEvent", "CapabilityUnregisteredEvent", "CapabilityResolvedEvent",
           "CapabilityFallbackEvent", "CapabilityHealthChangedEvent", "CapabilityStrategyChangedEvent",
           "CapabilityDisabledEvent", "CapabilityEnabledEvent"]
