import enum
from datetime import datetime
from typing import Any, Optional

class HealthState(enum.StrEnum):
    """Health of a component."""
    HEALTHY = "healthy"
    DEGRADED = "degraded"
    UNHEALTHY = "unhealthy"
    UNKNOWN = "unknown"

class HealthReport:
    """One component's health: status, a score from 0.0 to 1.0, counters, latency, dependency states, metadata, the last failure and the time of the last change."""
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
    def record_success(self) -> None:
        """Counts a success: the score rises by 0.1 up to 1.0 and the status becomes HEALTHY."""
    def record_failure(self, message: Optional[str] = None, error: Optional[BaseException] = None) -> None:
        """Counts a failure: the score falls by 0.2 down to 0.0, the message and error are replaced, and the status becomes DEGRADED, or UNHEALTHY from the third failure in a row."""
    def to_dict(self) -> dict[str, Any]:
        """A new dictionary of eleven keys (every field but `error`), states as their value text and the timestamp as ISO 8601 text."""
