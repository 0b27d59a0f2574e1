from typing import Optional

from quarlo.foundation.cache.provider import CacheProvider
from quarlo.foundation.health.monitor import HealthMonitor
from quarlo.foundation.resilience.circuit_breaker import CircuitBreaker
from quarlo.foundation.resilience.fallback_executor import FallbackExecutor
from quarlo.foundation.resilience.retry import RetryPolicy
from quarlo.foundation.resilience.timeout import TimeoutPolicy

class ResilienceServices:
    """A circuit breaker, a retry policy, a time-out policy and an optional fallback executor."""
    circuit_breaker: CircuitBreaker
    retry_policy: RetryPolicy
    timeout: TimeoutPolicy
    fallback_executor: Optional[FallbackExecutor]
    def __init__(
        self,
        circuit_breaker: CircuitBreaker = ...,
        retry_policy: RetryPolicy = ...,
        timeout: TimeoutPolicy = ...,
        fallback_executor: Optional[FallbackExecutor] = None,
    ) -> None: ...

class CacheServices:
    """A cache provider (a new MemoryCache by default)."""
    provider: CacheProvider
    def __init__(self, provider: CacheProvider = ...) -> None: ...

class HealthServices:
    """A health monitor (a new, empty one by default)."""
    monitor: HealthMonitor
    def __init__(self, monitor: HealthMonitor = ...) -> None: ...

class RuntimeServices:
    """One resilience, one cache and one health bundle."""
    resilience: ResilienceServices
    cache: CacheServices
    health: HealthServices
    def __init__(self, resilience: ResilienceServices = ..., cache: CacheServices = ..., health: HealthServices = ...) -> None: ...

__all__ = ["CacheServices", "HealthServices", "ResilienceServices", "RuntimeServices"]
