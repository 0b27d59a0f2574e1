"""One implementation of a capability, with its usage statistics."""
from typing import Any, Dict, List

from quarlo.capabilities.health import HealthStatus

class ImplementationEntry:
    """One implementation that can serve a capability: name, supplying plugin, the implementation object, priority (lower is preferred), enabled flag, configuration, secret names, its own HealthStatus, cost per token and usage statistics."""
    name: str
    plugin: str
    implementation: Any
    priority: int
    enabled: bool
    config: Dict[str, Any]
    secrets: List[str]
    health: HealthStatus
    cost_per_token: float
    avg_latency_ms: float
    usage_count: int
    success_rate: float
    def __init__(self, name: str, plugin: str, implementation: Any, priority: int = 50, enabled: bool = True,
                 config: Dict[str, Any] = ..., secrets: List[str] = ..., health: HealthStatus = ...,
                 cost_per_token: float = 0.0, avg_latency_ms: float = 0.0, usage_count: int = 0,
                 success_rate: float = 1.0) -> None: ...
    def disable(self) -> None:
        """Clears `enabled`; nothing else changes."""
    def enable(self) -> None:
        """Sets `enabled`; nothing else changes."""
    def record_usage(self, success: bool, latency_ms: float) -> None:
        """Adds one use: usage_count + 1, success_rate the share of successes, avg_latency_ms an exponential moving average (newest sample weighs 0.1; the first sample, or any while the average is exactly 0, replaces it)."""

__all__ = ["ImplementationEntry"]
