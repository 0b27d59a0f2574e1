from typing import Optional

from quarlo.foundation.cache.provider import CacheProvider
from quarlo.foundation.health.monitor import HealthMonitor
from quarlo.foundation.resilience.circuit_breaker import CircuitBreaker
from quarlo.foundation.resilience.fallback_executor import FallbackExecutor
from quarlo.foundation.resilience.retry import RetryPolicy
from quarlo.foundation.resilience.timeout import TimeoutPolicy

class ResilienceServices:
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
    provider: CacheProvider
    def __init__(self, provider: CacheProvider = ...) -> None: ...

class HealthServices:
    monitor: HealthMonitor
    def __init__(self, monitor: HealthMonitor = ...) -> None: ...

class RuntimeServices:
    resilience: ResilienceServices
    cache: CacheServices
    health: HealthServices
    def __init__(self, resilience: ResilienceServices = ..., cache: CacheServices = ..., health: HealthServices = ...) -> None: ...

__all__ = ["CacheServices", "HealthServices", "ResilienceServices", "RuntimeServices"]
