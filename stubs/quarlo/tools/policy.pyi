from typing import Any

_FoundationCircuitBreaker: type

class RetryPolicy:
    max_retries: int
    initial_delay_ms: float
    max_delay_ms: float
    multiplier: float
    def __init__(self, max_retries: int = 3, initial_delay_ms: float = 100, max_delay_ms: float = 5000,
                 multiplier: float = 2.0) -> None: ...
    def calculate_delay(self, attempt: int) -> float: ...

class CircuitBreaker:
    _failure_threshold: int
    _recovery_timeout_ms: float
    _success_threshold: int
    def __init__(self, failure_threshold: int = 5, recovery_timeout_ms: float = 30000) -> None: ...
    @property
    def state(self) -> Any: ...
    @property
    def failure_count(self) -> int: ...
    def allow_request(self) -> bool: ...
    def record_success(self) -> None: ...
    def record_failure(self) -> None: ...

class ToolExecutionPolicy:
    timeout_ms: float
    retry: RetryPolicy
    circuit_breaker: CircuitBreaker
    budget_limit: float | None
    max_concurrent: int | None
    def __init__(self, timeout_ms: float = 30000, retry: RetryPolicy = ..., circuit_breaker: CircuitBreaker = ...,
                 budget_limit: float | None = None, max_concurrent: int | None = None) -> None: ...
