from typing import Any, Awaitable, Callable, Optional

from quarlo.foundation.resilience.circuit_breaker import CircuitBreaker
from quarlo.foundation.resilience.retry import RetryPolicy

class FallbackStep:
    name: str
    executor: Callable[..., Awaitable[Any]]
    circuit_breaker: Optional[CircuitBreaker]
    timeout_ms: float
    def __init__(
        self,
        name: str,
        executor: Callable[..., Awaitable[Any]],
        circuit_breaker: Optional[CircuitBreaker] = None,
        timeout_ms: float = 5000.0,
    ) -> None: ...

class FallbackExecutor:
    def __init__(self, steps: list[FallbackStep], retry_policy: Optional[RetryPolicy] = None) -> None: ...
    async def execute(self, *args: Any, **kwargs: Any) -> Any: ...
