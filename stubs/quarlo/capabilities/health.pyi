"""Health of capability implementations: the state enum, the per-entry health record and the monitor."""
import datetime
import enum
from typing import Any, Awaitable, Callable, Optional

class HealthState(enum.StrEnum):
    """Health of one capability implementation; a member equals its lower-case text."""
    HEALTHY = "healthy"
    DEGRADED = "degraded"
    UNHEALTHY = "unhealthy"
    UNKNOWN = "unknown"

class HealthStatus:
    """Health of one implementation entry: state, score (1.0 usable .. 0.0), failures in a row, time of the last recorded outcome, and the last failure's text and error."""
    status: HealthState
    health_score: float
    consecutive_failures: int
    last_check: Optional[datetime.datetime]
    message: Optional[str]
    error: Optional[BaseException]
    def __init__(self, status: HealthState = ..., health_score: float = 1.0, consecutive_failures: int = 0,
                 last_check: Optional[datetime.datetime] = None, message: Optional[str] = None,
                 error: Optional[BaseException] = None) -> None: ...
    def record_success(self) -> None:
        """Records a success: HEALTHY, score 1.0, no failures, no message or error, last_check now."""
    def record_failure(self, message: Optional[str] = None, error: Optional[BaseException] = None) -> None:
        """Records one failure: DEGRADED with score 0.8, then 0.6; UNHEALTHY with 0.0 from the third failure in a row."""

class HealthMonitor:
    """Tells when a health check is due and runs one asynchronous check into a new HealthStatus."""
    def __init__(self, check_interval_ms: int = 60000) -> None: ...
    @property
    def check_interval_ms(self) -> int:
        """Milliseconds that must pass between checks."""
    def should_check(self) -> bool:
        """True when no check has started yet or the interval has passed since the last one started."""
    async def check(self, checker: Callable[[], Awaitable[Any]]) -> HealthStatus:
        """Awaits checker(): a true result gives a HEALTHY status; false or an error gives an UNHEALTHY one carrying the reason. Restarts the interval before the checker runs."""

__all__ = ["HealthState", "HealthStatus", "HealthMonitor"]
