import enum
from datetime import datetime
from typing import Any, Optional

class HealthState(enum.StrEnum):
    HEALTHY = "healthy"
    DEGRADED = "degraded"
    UNHEALTHY = "unhealthy"
    UNKNOWN = "unknown"

class HealthReport:
    status: HealthState
    health_score: float
    component_name: str
    dependencies: dict[str, HealthState]
    latency_ms: float
    consecutive_failures: int
    total_successes: int
    total_failures: int
    metadata: dict[str, Any]
    message: Optional[str]
    error: Optional[BaseException]
    timestamp: datetime
    def __init__(
        self,
        status: HealthState = HealthState.UNKNOWN,
        health_score: float = 1.0,
        component_name: str = "",
        dependencies: dict[str, HealthState] = ...,
        latency_ms: float = 0.0,
        consecutive_failures: int = 0,
        total_successes: int = 0,
        total_failures: int = 0,
        metadata: dict[str, Any] = ...,
        message: Optional[str] = None,
        error: Optional[BaseException] = None,
        timestamp: datetime = ...,
    ) -> None: ...
    def record_success(self) -> None: ...
    def record_failure(self, message: Optional[str] = None, error: Optional[BaseException] = None) -> None: ...
    def to_dict(self) -> dict[str, Any]: ...
