"""Retry with exponential back-off for the web package."""
from typing import Awaitable, Callable, TypeVar

_T = TypeVar("_T")

async def with_retry(coro_factory: Callable[[], Awaitable[_T]], max_retries: int = 3, backoff_factor: float = 0.5,
                     retryable_exceptions: tuple[type[BaseException], ...] = (Exception,)) -> _T:
    """Awaits coro_factory() until it completes, at most max_retries + 1 times. After a failed attempt k
    whose error is one of retryable_exceptions it sleeps backoff_factor * 2**k seconds (not after the
    last attempt); any other error is raised at once. When every attempt fails, the last attempt's
    error is raised unchanged."""
