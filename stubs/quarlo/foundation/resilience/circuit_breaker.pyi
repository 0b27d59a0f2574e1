import enum

class CircuitState(enum.StrEnum):
    """State of a circuit breaker."""
    CLOSED = "closed"
    OPEN = "open"
    HALF_OPEN = "half_open"

class CircuitBreaker:
    """Refuses calls after `failure_threshold` failures in a row, lets them through on trial once `recovery_timeout_ms` has passed since the last failure, and closes after `success_threshold` successes in a row. A recovery time of 0 or less allows the trial at once, inf never; NaN is refused (ValueError)."""
    def __init__(self, failure_threshold: int = 5, recovery_timeout_ms: float = 30000.0, success_threshold: int = 2) -> None: ...
    @property
    def state(self) -> CircuitState:
        """The state, after an open breaker whose recovery time has passed turns half-open."""
    @property
    def failure_count(self) -> int:
        """Failures recorded since the last recorded success."""
    @property
    def _failure_threshold(self) -> int: ...
    @property
    def _recovery_timeout_ms(self) -> float: ...
    def allow_request(self) -> bool:
        """True when a call may go ahead now (closed or half-open)."""
    def record_success(self) -> None:
        """Records a successful call: clears the failure count; enough successes in a row close the breaker."""
    def record_failure(self) -> None:
        """Records a failed call: at the failure threshold the breaker opens for a full recovery time-out."""
