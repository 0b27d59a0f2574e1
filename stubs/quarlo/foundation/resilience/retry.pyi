from typing import Any, Awaitable, Callable

class RetryPolicy:
    """Runs an asynchronous operation up to max_retries + 1 times, pausing between attempts by the back-off strategy ("linear", "exponential" or "jitter"; any other text is a constant delay), capped at max_delay_ms. Values are kept as given: a negative max_retries makes no attempt (execute raises TypeError), a delay of 0 or less pauses for no time; NaN delays are refused (ValueError)."""
    max_retries: int
    backoff_strategy: str
    base_delay_ms: float
    max_delay_ms: float
    retryable_exceptions: list[type[BaseException]]
    def __init__(
        self,
        max_retries: int = 3,
        backoff_strategy: str = "exponential",
        base_delay_ms: float = 100.0,
        max_delay_ms: float = 4000.0,
        retryable_exceptions: list[type[BaseException]] = ...,
    ) -> None: ...
    def get_delay(self, attempt: int) -> float:
        """The pause in milliseconds after attempt `attempt` (counted from 0) failed."""
    async def execute(self, func: Callable[..., Awaitable[Any]], *args: Any, **kwargs: Any) -> Any:
        """Awaits func(*args, **kwargs), retrying ordinary errors (of the listed kinds, when any are listed) with back-off pauses; raises the last attempt's error unchanged."""
