"""Per-plugin guards: a plugin CircuitBreaker and a ResourceMonitor with its limits."""
from quarlo.foundation.resilience.circuit_breaker import CircuitBreaker as _BaseBreaker
from quarlo.foundation.resilience.circuit_breaker import CircuitState as CircuitState

__all__ = ["CircuitState", "CircuitBreaker", "ResourceLimits", "ResourceCheckResult", "ResourceMonitor"]

class CircuitBreaker(_BaseBreaker):
    """The foundation circuit breaker set up for one plugin: opens after `failure_threshold` failures in a row, lets a trial call through `recovery_timeout` seconds after the last failure, and closes after one success."""
    def __init__(self, plugin_name: str, failure_threshold: int = ..., recovery_timeout: float = ...) -> None: ...
    @property
    def _plugin_name(self) -> str: ...

class ResourceLimits:
    """What one plugin may hold."""
    max_memory_mb: int
    max_connections: int
    max_file_descriptors: int
    max_event_handlers: int
    max_services: int
    def __init__(
        self,
        max_memory_mb: int = ...,
        max_connections: int = ...,
        max_file_descriptors: int = ...,
        max_event_handlers: int = ...,
        max_services: int = ...,
    ) -> None: ...

class ResourceCheckResult:
    """The outcome of a limit check: every limit exceeded, in order."""
    within_limits: bool
    violations: list[str]
    def __init__(self, within_limits: bool, violations: list[str]) -> None: ...

class ResourceMonitor:
    """Counts the connections, event handlers and services of each plugin and checks them against limits; it never stops a plugin itself."""
    def __init__(self, limits: ResourceLimits | None = ...) -> None: ...
    def track_connection(self, plugin: str) -> None:
        """Counts one more connection."""
    def release_connection(self, plugin: str) -> None:
        """Counts one connection fewer, never below zero."""
    def track_event_handler(self, plugin: str) -> None:
        """Counts one more event handler."""
    def track_service(self, plugin: str) -> None:
        """Counts one more service."""
    def get_connection_count(self, plugin: str) -> int:
        """The connections counted for the plugin now (tracked less released); 0 for one never tracked."""
    def get_event_handler_count(self, plugin: str) -> int:
        """The event handlers counted for the plugin; 0 for one never tracked."""
    def get_service_count(self, plugin: str) -> int:
        """The services counted for the plugin; 0 for one never tracked."""
    def check_limits(self, plugin: str) -> ResourceCheckResult:
        """Checks the plugin's counts against the limits (a count equal to its limit is within)."""
    def clear(self, plugin: str) -> None:
        """Forgets the plugin's three counts."""
    @property
    def _limits(self) -> ResourceLimits: ...
    @property
    def _connections(self) -> dict[str, int]: ...
    @property
    def _event_handlers(self) -> dict[str, int]: ...
    @property
    def _services(self) -> dict[str, int]: ...
