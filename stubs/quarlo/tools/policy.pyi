"""Execution policy of the tool runtime: retries, circuit breaker template, time-out, budget and cap."""
from typing import Any

_FoundationCircuitBreaker: type

class RetryPolicy:
    """Retry settings of tool calls. NaN delays, multipliers and counts are refused (ValueError)."""
    max_retries: int
    initial_delay_ms: float
    max_delay_ms: float
    multiplier: float
    def __init__(self, max_retries: int = 3, initial_delay_ms: float = 100, max_delay_ms: float = 5000,
                 multiplier: float = 2.0) -> None: ...
    def calculate_delay(self, attempt: int) -> float:
        """The wait in milliseconds after the failed attempt `attempt` (zero-based)."""

class CircuitBreaker:
    """The tool policy's circuit breaker: one success in the half-open state closes it."""
    @property
    def _failure_threshold(self) -> int: ...
    @property
    def _recovery_timeout_ms(self) -> float: ...
    @property
    def _success_threshold(self) -> int: ...
    def __init__(self, failure_threshold: int = 5, recovery_timeout_ms: float = 30000) -> None: ...
    @property
    def state(self) -> Any:
        """The state, after an open breaker whose recovery time has passed turns half-open."""
    @property
    def failure_count(self) -> int:
        """Failures recorded since the last recorded success."""
    def allow_request(self) -> bool:
        """True when a call may go ahead now (closed or half-open)."""
    def record_success(self) -> None:
        """Records a successful call: clears the failure count; enough successes in a row close the breaker."""
    def record_failure(self) -> None:
        """Records a failed call: at the failure threshold the breaker opens for a full recovery time-out."""

class ToolExecutionPolicy:
    """How the tool runtime runs calls and batches. `timeout_ms` bounds each attempt: 0 or less times it out at
    once, inf sets no limit; NaN is refused (ValueError), as it is for the budget and the concurrency cap."""
    timeout_ms: float
    retry: RetryPolicy
    circuit_breaker: CircuitBreaker
    budget_limit: float | None
    max_concurrent: int | None
    def __init__(self, timeout_ms: float = 30000, retry: RetryPolicy = ..., circuit_breaker: CircuitBreaker = ...,
                 budget_limit: float | None = None, max_concurrent: int | None = None) -> None: ...
