from typing import Any, Awaitable, Callable

class RetryPolicy:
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
    def get_delay(self, attempt: int) -> float: ...
    async def execute(self, func: Callable[..., Awaitable[Any]], *args: Any, **kwargs: Any) -> Any: ...
