from typing import Any, Awaitable, Callable, Optional

from quarlo.foundation.resilience.circuit_breaker import CircuitBreaker
from quarlo.foundation.resilience.retry import RetryPolicy

class FallbackStep:
    """One alternative of a fallback chain: a name, an operation factory, an optional circuit breaker and the time limit of a run without retries (milliseconds; 0 or less times the run out at once; NaN is refused with ValueError)."""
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
    """Tries its steps in order with the same arguments and returns the first result that is not None; a step whose breaker refuses is passed over."""
    def __init__(self, steps: list[FallbackStep], retry_policy: Optional[RetryPolicy] = None) -> None: ...
    async def execute(self, *args: Any, **kwargs: Any) -> Any:
        """Runs the steps in order (through the retry policy when its max_retries is above 0, else once under the step's time limit) and returns the first result that is not None, or None. Ordinary errors of a step are recorded on its breaker and the next step is tried."""
