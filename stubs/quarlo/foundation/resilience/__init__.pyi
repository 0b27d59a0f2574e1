"""Resilience primitives: circuit breakers and their registry, retry, time-out and fallback chains."""
from quarlo.foundation.resilience.circuit_breaker import CircuitBreaker as CircuitBreaker, CircuitState as CircuitState
from quarlo.foundation.resilience.fallback_executor import FallbackExecutor as FallbackExecutor
from quarlo.foundation.resilience.fallback_executor import FallbackStep as FallbackStep
from quarlo.foundation.resilience.registry import CircuitBreakerConfig as CircuitBreakerConfig
from quarlo.foundation.resilience.registry import CircuitBreakerRegistry as CircuitBreakerRegistry
from quarlo.foundation.resilience.retry import RetryPolicy as RetryPolicy
from quarlo.foundation.resilience.timeout import TimeoutPolicy as TimeoutPolicy

__all__ = ["CircuitBreaker", "CircuitBreakerConfig", "CircuitBreakerRegistry", "CircuitState", "FallbackExecutor",
           "FallbackStep", "RetryPolicy", "TimeoutPolicy"]
