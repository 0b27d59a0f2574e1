import datetime
import enum
from typing import Any, Awaitable, Callable, Optional

class HealthState(enum.StrEnum):
    HEALTHY = "healthy"
    DEGRADED = "degraded"
    UNHEALTHY = "unhealthy"
    UNKNOWN = "unknown"

class HealthStatus:
    status: HealthState
    health_score: float
    consecutive_failures: int
    last_check: Optional[datetime.datetime]
    message: Optional[str]
    error: Optional[BaseException]
    def __init__(self, status: HealthState = ..., health_score: float = 1.0, consecutive_failures: int = 0,
                 last_check: Optional[datetime.datetime] = None, message: Optional[str] = None,
                 error: Optional[BaseException] = None) -> None: ...
    def record_success(self) -> None: ...
    def record_failure(self, message: Optional[str] = None, error: Optional[BaseException] = None) -> None: ...

class HealthMonitor:
    def __init__(self, check_interval_ms: int = 60000) -> None: ...
    @property
    def check_interval_ms(self) -> int: ...
    def should_check(self) -> bool: ...
    async def check(self, checker: Callable[[], Awaitable[Any]]) -> HealthStatus: ...

__all__ = ["HealthState", "HealthStatus", "HealthMonitor"]
