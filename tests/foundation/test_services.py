"""The foundation service bundles."""
import math
import re
import types

import pytest

import quarlo.foundation as foundation
from quarlo.foundation import CacheServices, HealthServices, ResilienceServices, RuntimeServices
from quarlo.foundation.cache import CacheProvider, MemoryCache
from quarlo.foundation.health import HealthMonitor
from quarlo.foundation.resilience import CircuitBreaker, FallbackExecutor, RetryPolicy, TimeoutPolicy


def test_surface():
    assert foundation.__all__ == ["CacheServices", "HealthServices", "ResilienceServices", "RuntimeServices"]


async def test_defaults_are_new_and_distinct():
    a, b = RuntimeServices(), RuntimeServices()
    assert isinstance(a.resilience.circuit_breaker, CircuitBreaker)
    assert a.resilience.retry_policy == RetryPolicy() and a.resilience.timeout == TimeoutPolicy()
    assert a.resilience.fallback_executor is None
    assert isinstance(a.cache.provider, MemoryCache) and a.cache.provider.max_size == 1000
    assert a.cache.provider.default_ttl == 300.0
    assert isinstance(a.health.monitor, HealthMonitor) and a.health.monitor.checkers == []
    await a.cache.provider.set("k", 1)
    assert await b.cache.provider.get("k") is None
    a.resilience.circuit_breaker.record_failure()
    assert b.resilience.circuit_breaker.failure_count == 0
    assert a.resilience.retry_policy is not b.resilience.retry_policy
    assert a.health.monitor is not b.health.monitor


async def test_given_services_are_held_themselves():
    class Other(CacheProvider):
        async def get(self, key): return "other"
        async def set(self, key, value, ttl=None): pass
        async def delete(self, key): return False
        async def exists(self, key): return False
        async def clear(self): pass

    cache = CacheServices(Other())
    runtime = RuntimeServices(cache=cache)
    assert runtime.cache is cache and await runtime.cache.provider.get("x") == "other"
    cache.provider = MemoryCache()
    assert isinstance(runtime.cache.provider, MemoryCache)
    ex = FallbackExecutor([])
    res = ResilienceServices(fallback_executor=ex)
    assert res.fallback_executor is ex
    monitor = HealthMonitor()
    assert HealthServices(monitor).monitor is monitor


@pytest.mark.parametrize("timeout", [math.nan, 30, 30.0, -1])
def test_a_number_in_the_time_out_policys_place_is_refused_naming_it(timeout):
    with pytest.raises(TypeError, match=r"^ResilienceServices timeout must be a TimeoutPolicy, not " +
                                        re.escape(repr(timeout)) + "$"):
        ResilienceServices(timeout=timeout)
    policy, stand_in = TimeoutPolicy(operation_timeout_ms=5.0), types.SimpleNamespace(operation_timeout_ms=5.0)
    assert ResilienceServices(timeout=policy).timeout is policy and ResilienceServices(timeout=stand_in).timeout is stand_in
