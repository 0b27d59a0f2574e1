"""The knowledge fallback chain: KnowledgeFallbackChain."""
from typing import Any, Awaitable, Callable

from quarlo.foundation.resilience.circuit_breaker import CircuitBreaker
from quarlo.foundation.resilience.fallback_executor import FallbackExecutor, FallbackStep
from quarlo.foundation.resilience.retry import RetryPolicy

class _StrategyCaller:
    def __init__(self, chain: KnowledgeFallbackChain, name: str) -> None: ...
    async def __call__(self, *args: Any, **kwargs: Any) -> Any: ...

class KnowledgeFallbackChain:
    """Named retrieval strategies tried in order, each behind its own circuit breaker and retried by `retry_policy`; the first that answers wins."""
    strategy_names: list[str]
    strategy_registry: Any
    retry_policy: RetryPolicy
    timeout_ms: float
    failure_threshold: int
    def __init__(self, strategy_names: list[str], strategy_registry: Any, retry_policy: RetryPolicy | None = None,
                 timeout_ms: float = 5000.0, failure_threshold: int = 3) -> None: ...
    @property
    def _circuit_breakers(self) -> dict[str, CircuitBreaker]: ...
    @property
    def _steps(self) -> list[FallbackStep]: ...
    @property
    def _executor(self) -> FallbackExecutor: ...
    def _make_executor(self, name: str) -> Callable[..., Awaitable[Any]]: ...
    def get_circuit_breakers(self) -> dict[str, CircuitBreaker]:
        """A new dict from strategy name to its breaker (the chain's own breakers)."""
    async def execute(self, query: str, embedding: list[float] | None, sources: list[Any], max_chunks: int,
                      **kwargs: Any) -> Any:
        """The first strategy's result (query, embedding, sources and max_chunks by position, the other
        keywords by name), or None when no strategy answered. Cancellation passes through."""
