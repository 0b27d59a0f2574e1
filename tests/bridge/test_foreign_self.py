"""A method taken from its class and called on an object of another type raises TypeError.

The bridge reaches an instance's C++ state by its layout; handing it a foreign object must be refused
before that layout is read (reading it would crash the interpreter).
"""
import asyncio
import inspect

import pytest


class Foreign:
    """Not an instance of any quarlo class; has the attributes a by-name lookup would find."""
    _provider_registry = _providers = _inner = _cache = _policy = None


def _call(fn, *args):
    result = fn(Foreign(), *args)
    if inspect.isawaitable(result):
        return asyncio.run(_await(result))
    return result


async def _await(result):
    return await result


def _members():
    from quarlo.config.loader import ConfigLoader
    from quarlo.events import EventEmitter
    from quarlo.foundation.cache.memory import MemoryCache
    from quarlo.foundation.resilience.circuit_breaker import CircuitBreaker
    from quarlo.providers.resilience import CachingProvider, FallbackProvider, RateLimitedProvider
    from quarlo.tools.runtime import ToolRuntime
    return dict([
        ("MemoryCache.get", (MemoryCache.get, ("k",))),
        ("MemoryCache.size", (MemoryCache.size, ())),
        ("CircuitBreaker.record_failure", (CircuitBreaker.record_failure, ())),
        ("CircuitBreaker.state", (CircuitBreaker.state.__get__, ())),
        ("EventEmitter.emit", (EventEmitter.emit, ("e",))),
        ("ConfigLoader.load", (ConfigLoader.load, ())),
        ("ToolRuntime.describe", (ToolRuntime.describe, ("t",))),
        ("ToolRuntime._breaker_for", (ToolRuntime._breaker_for, ("t",))),
        ("ToolRuntime.provider_registry", (ToolRuntime.provider_registry.__get__, ())),
        ("FallbackProvider.complete", (FallbackProvider.complete, ("p",))),
        ("FallbackProvider._providers", (FallbackProvider._providers.__get__, ())),
        ("RateLimitedProvider._acquire", (RateLimitedProvider._acquire, ())),
        ("RateLimitedProvider._next_allowed", (RateLimitedProvider._next_allowed.__get__, ())),
        ("CachingProvider.embed", (CachingProvider.embed, ("t",))),
        ("CachingProvider._key", (CachingProvider._key, ("embed", "t"))),
    ])


@pytest.mark.parametrize("member", [
    "MemoryCache.get", "MemoryCache.size", "CircuitBreaker.record_failure", "CircuitBreaker.state",
    "EventEmitter.emit", "ConfigLoader.load", "ToolRuntime.describe", "ToolRuntime._breaker_for",
    "ToolRuntime.provider_registry", "FallbackProvider.complete", "FallbackProvider._providers",
    "RateLimitedProvider._acquire", "RateLimitedProvider._next_allowed", "CachingProvider.embed",
    "CachingProvider._key",
])
def test_unbound_method_on_a_foreign_object_raises_type_error(member):
    fn, args = _members()[member]
    with pytest.raises(TypeError):
        _call(fn, *args)


def test_the_message_names_both_types():
    from quarlo.tools.runtime import ToolRuntime
    with pytest.raises(TypeError, match=r"ToolRuntime.*Foreign"):
        _call(ToolRuntime._breaker_for, "t")


def test_a_subclass_instance_is_not_foreign():
    from quarlo.foundation.cache.memory import MemoryCache
    from quarlo.providers.resilience import FallbackProvider

    class Cache(MemoryCache):
        pass

    class Fallback(FallbackProvider):
        pass

    cache = Cache()
    asyncio.run(cache.set("k", 1))
    assert asyncio.run(cache.get("k")) == 1
    assert asyncio.run(MemoryCache.get(cache, "k")) == 1
    fallback = Fallback([object()])
    assert len(FallbackProvider._providers.__get__(fallback)) == 1


def test_an_instance_whose_init_never_ran_raises_type_error():
    from quarlo.providers.resilience import RateLimitedProvider

    class Lazy(RateLimitedProvider):
        def __init__(self):
            pass

    with pytest.raises(TypeError, match="not initialised"):
        asyncio.run(Lazy().embed("t"))
