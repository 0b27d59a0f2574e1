"""Plugin health and guards: `HealthStatus` (the health a plugin or service reports), `PluginHealthTracker` and `ErrorBoundary`."""
import enum
from collections.abc import Callable, Mapping
from typing import Any, Self

from quarlo.plugins.errors import PluginError

class PluginState(str, enum.Enum):
    """The lifecycle states of a plugin; each member equals its text value."""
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
    """A lifecycle step the transition table does not allow; code "INVALID_STATE_TRANSITION"."""
    def __init__(self, plugin: str, from_state: PluginState, to_state: PluginState) -> None: ...

class PluginStateMachine:
    """One plugin's lifecycle state: starts DISCOVERED; `transition` takes a step the table allows (ERROR always) or raises InvalidStateTransitionError."""
    def __init__(self, plugin_name: str) -> None: ...
    @property
    def state(self) -> PluginState:
        """The current state."""
    def transition(self, new_state: PluginState) -> None:
        """Moves to `new_state`, or raises."""
    def is_terminal(self) -> bool:
        """True in a terminal state."""
    def is_ready(self) -> bool:
        """True in READY."""
    @property
    def _plugin_name(self) -> str: ...
    @property
    def _state(self) -> PluginState: ...

class HealthStatus(str, enum.Enum):
    """The health a plugin or service reports; each member equals its text value."""
    def __new__(cls, value: object) -> Self: ...
    UNKNOWN = "unknown"
    HEALTHY = "healthy"
    DEGRADED = "degraded"
    UNHEALTHY = "unhealthy"
    ERROR = "error"

_HEALTH_PRIORITY: dict[HealthStatus, int]

class ErrorBoundary:
    """Guards calls into one plugin: `call(fn, *args, **kwargs)` returns fn's result, or None when fn raised an ordinary error, which is counted in `failure_count`, kept in `last_error` and logged as a warning. Cancellation and exit signals pass through. A None result is ambiguous: read `failure_count` to tell a failure from a success returning None."""
    failure_count: int
    last_error: BaseException | None
    def __init__(self, plugin_name: str, failure_threshold: int = ...) -> None: ...
    def call(self, fn: Callable[..., Any], *args: Any, **kwargs: Any) -> Any:
        """Runs fn(*args, **kwargs) in this thread (an awaitable result is returned unawaited); None when it raised an ordinary error."""
    @property
    def _plugin_name(self) -> str: ...
    @property
    def _failure_threshold(self) -> int: ...

class PluginHealthTracker:
    """The last reported HealthStatus of each plugin, and their aggregate."""
    def __init__(self) -> None: ...
    def set_status(self, plugin_name: str, status: HealthStatus) -> None:
        """Records the plugin's current status."""
    def get_status(self, plugin_name: str) -> HealthStatus:
        """The plugin's recorded status, or UNKNOWN."""
    def aggregate(self) -> HealthStatus:
        """The worst recorded status (ERROR counts as DEGRADED); UNKNOWN when none is recorded."""
    def remove(self, plugin_name: str) -> None:
        """Forgets the plugin's status."""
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
