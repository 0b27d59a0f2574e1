import enum
from collections.abc import Callable, Mapping
from typing import Any, Self

from quarlo.plugins.errors import PluginError

class PluginState(str, enum.Enum):
    def __new__(cls, value: object) -> Self: ...
    DISCOVERED = "discovered"
    VALIDATED = "validated"
    DEPS_CHECKED = "deps_checked"
    PERMISSION_CHECKED = "permission_checked"
    INITIALIZING = "initializing"
    REGISTERING = "registering"
    ACTIVATING = "activating"
    READY = "ready"
    DEACTIVATING = "deactivating"
    DEREGISTERING = "deregistering"
    STOPPED = "stopped"
    ERROR = "error"
    REJECTED = "rejected"
    BLOCKED = "blocked"
    DENIED = "denied"
    FAILED = "failed"

VALID_TRANSITIONS: Mapping[PluginState, frozenset[PluginState]]
TERMINAL_STATES: frozenset[PluginState]

class InvalidStateTransitionError(PluginError):
    def __init__(self, plugin: str, from_state: PluginState, to_state: PluginState) -> None: ...

class PluginStateMachine:
    def __init__(self, plugin_name: str) -> None: ...
    @property
    def state(self) -> PluginState: ...
    def transition(self, new_state: PluginState) -> None: ...
    def is_terminal(self) -> bool: ...
    def is_ready(self) -> bool: ...
    @property
    def _plugin_name(self) -> str: ...
    @property
    def _state(self) -> PluginState: ...

class HealthStatus(str, enum.Enum):
    def __new__(cls, value: object) -> Self: ...
    UNKNOWN = "unknown"
    HEALTHY = "healthy"
    DEGRADED = "degraded"
    UNHEALTHY = "unhealthy"
    ERROR = "error"

_HEALTH_PRIORITY: dict[HealthStatus, int]

class ErrorBoundary:
    failure_count: int
    last_error: BaseException | None
    def __init__(self, plugin_name: str, failure_threshold: int = ...) -> None: ...
    def call(self, fn: Callable[..., Any], *args: Any, **kwargs: Any) -> Any: ...
    @property
    def _plugin_name(self) -> str: ...
    @property
    def _failure_threshold(self) -> int: ...

class PluginHealthTracker:
    def __init__(self) -> None: ...
    def set_status(self, plugin_name: str, status: HealthStatus) -> None: ...
    def get_status(self, plugin_name: str) -> HealthStatus: ...
    def aggregate(self) -> HealthStatus: ...
    def remove(self, plugin_name: str) -> None: ...
    @property
    def _statuses(self) -> dict[str, HealthStatus]: ...

__all__ = [
    "PluginState",
    "VALID_TRANSITIONS",
    "TERMINAL_STATES",
    "InvalidStateTransitionError",
    "PluginStateMachine",
    "HealthStatus",
    "ErrorBoundary",
    "PluginHealthTracker",
]
