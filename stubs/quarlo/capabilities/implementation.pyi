from typing import Any, Dict, List

from quarlo.capabilities.health import HealthStatus

class ImplementationEntry:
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
    def disable(self) -> None: ...
    def enable(self) -> None: ...
    def record_usage(self, success: bool, latency_ms: float) -> None: ...

__all__ = ["ImplementationEntry"]
