"""The cyclic collector may visit an object at any point of its life, its constructor included.

Each case runs in a child interpreter with the collector made eager (a collection on every
allocation), so that a type whose traverse or clear is unsafe before or during its constructor
crashes that child, not the suite.
"""
import subprocess
import sys
import textwrap

import pytest

CONSTRUCT_ALL = textwrap.dedent("""
    import gc, importlib, inspect, pkgutil, quarlo
    names = [m.name for m in pkgutil.walk_packages(quarlo.__path__, "quarlo.")
             if not any(p.startswith("_") for p in m.name.split("."))]
    classes = []
    for name in names:
        module = importlib.import_module(name)
        for attr in getattr(module, "__all__", []):
            obj = getattr(module, attr)
            if inspect.isclass(obj) and obj.__module__ == name and not inspect.isabstract(obj):
                classes.append(obj)
    gc.set_threshold(1, 1, 1)
    made = 0
    for cls in classes:
        for _ in range(20):
            try:
                cls()
                made += 1
            except Exception:
                break
    gc.collect()
    print(len(classes), made)
""")


def _run(code):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)


# A provider for the wrappers to hold, defined in the child interpreter.
_PROVIDER = textwrap.dedent("""
    from quarlo.providers.base import LLMProvider
    class Echo(LLMProvider):
        async def complete(self, prompt, **kwargs): return prompt
        async def conversation(self, messages, **kwargs): return ""
        def stream(self, prompt, **kwargs): return iter(())
        async def embed(self, text): return [0.0]
""")


@pytest.mark.parametrize("module, names, make", [
    ("quarlo.events", "EventEmitter", "EventEmitter()"),
    ("quarlo.middleware", "MiddlewarePipeline", "MiddlewarePipeline()"),
    ("quarlo.foundation.cache.memory", "MemoryCache", "MemoryCache()"),
    ("quarlo.foundation.cache.keys", "CacheKeyGenerator", "CacheKeyGenerator()"),
    ("quarlo.config.loader", "ConfigLoader", "ConfigLoader('missing.yaml', env_prefix='Q_')"),
    ("quarlo.observability.exporters.console", "ConsoleExporter", "ConsoleExporter()"),
    ("quarlo.observability.instrument", "measure_duration", "measure_duration(None, 'n', labels={'a': 1})"),
    ("quarlo.observability.context", "observability_context", "observability_context(request_id='r')"),
    ("quarlo.tools.runtime", "ToolRuntime", "ToolRuntime(validators=[object()])"),
    ("quarlo.core.registry", "Registry", "Registry().register('r', [])"),
    ("quarlo.tools.registry", "ToolRegistry", "ToolRegistry().disable('t')"),
    ("quarlo.tools.observability", "ToolObservability", "ToolObservability()"),
    ("quarlo.tools.providers", "ToolProviderRegistry, RegistryProvider",
     "ToolProviderRegistry().register(RegistryProvider(object()))"),
    ("quarlo.tools.selection", "ProviderBackedTool", "ProviderBackedTool(object(), object(), permissions=['a'])"),
    ("quarlo.tools.validators", "SchemaValidator", "SchemaValidator(strict=False)"),
    ("quarlo.tools.builtin.web_search", "WebSearchTool", "WebSearchTool(object())"),
    ("quarlo.tools.decorator", "FunctionTool", "FunctionTool()"),
    ("quarlo.providers.resilience", "FallbackProvider", "FallbackProvider([Echo(), Echo()])"),
    ("quarlo.providers.resilience", "RateLimitedProvider", "RateLimitedProvider(Echo(), min_interval=1.0)"),
    ("quarlo.providers.resilience", "CachingProvider", "CachingProvider(Echo(), namespace='n')"),
])
def test_constructing_under_an_eager_collector(module, names, make):
    code = (f"import gc; gc.set_threshold(1, 1, 1)\n{_PROVIDER}\nfrom {module} import {names}\n"
            f"for _ in range(200): {make}\nprint('ok')")
    out = _run(code)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.strip() == "ok"


def test_every_public_class_survives_an_eager_collector():
    out = _run(CONSTRUCT_ALL)
    assert out.returncode == 0, out.stderr[-2000:]
    classes, made = map(int, out.stdout.split())
    assert classes > 50 and made > 100


def _holders():
    import logging

    from quarlo.events import EventEmitter
    from quarlo.events.handlers import LoggingHandler
    from quarlo.foundation.cache.memory import MemoryCache
    from quarlo.foundation.resilience.fallback_executor import FallbackExecutor
    from quarlo.foundation.resilience.registry import CircuitBreakerRegistry
    from quarlo.middleware import MiddlewarePipeline
    return [EventEmitter(), MiddlewarePipeline(), MemoryCache(), CircuitBreakerRegistry(),
            FallbackExecutor([]), LoggingHandler(logging.getLogger("quarlo.test"))]


def test_types_holding_python_objects_take_part_in_gc():
    import gc
    for obj in _holders():
        assert gc.is_tracked(obj), type(obj).__name__


def test_a_cycle_through_an_emitter_is_collected():
    import gc
    import weakref

    from quarlo.events import EventEmitter

    class Handler:
        def __call__(self, event):
            return None

    emitter, handler = EventEmitter(), Handler()
    handler.emitter = emitter
    emitter.on("e", handler)
    gone = weakref.ref(handler)
    del emitter, handler
    gc.collect()
    assert gone() is None


# Each builder returns (holder, referent): the holder keeps the referent in its state and the
# referent refers back to the holder, so the pair is a cycle only the collector can free.
def _echo():
    from quarlo.providers.base import LLMProvider

    class Echo(LLMProvider):
        async def complete(self, prompt, **kwargs):
            return prompt

        async def conversation(self, messages, **kwargs):
            return ""

        def stream(self, prompt, **kwargs):
            return iter(())

        async def embed(self, text):
            return [0.0]

    return Echo()


class _Referent:
    def __fspath__(self):
        return "missing.yaml"


def _config_loader():
    from quarlo.config.loader import ConfigLoader
    path = _Referent()
    return ConfigLoader(path), path


def _duration_guard():
    from quarlo.observability.instrument import measure_duration
    collector = _Referent()
    return measure_duration(collector, "n", histogram=_Referent()), collector


def _context_guard():
    from quarlo.observability import context
    outer = _Referent()
    token = context._current_context.set(outer)  # the guard keeps the context it was entered over
    try:
        guard = context.observability_context()
        guard.__enter__()
        guard.__exit__(None, None, None)
    finally:
        context._current_context.reset(token)
    return guard, outer


def _tool_runtime():
    from quarlo.tools.runtime import ToolRuntime
    validator = _Referent()
    return ToolRuntime(validators=[validator]), validator


def _fallback():
    from quarlo.providers.resilience import FallbackProvider
    provider = _echo()
    return FallbackProvider([provider]), provider


def _rate_limited():
    from quarlo.providers.resilience import RateLimitedProvider
    inner = _echo()
    return RateLimitedProvider(inner, min_interval=0.0), inner


def _caching():
    from quarlo.providers.resilience import CachingProvider
    inner = _echo()
    return CachingProvider(inner), inner


def _tool_registry():
    from quarlo.tools.registry import ToolRegistry
    registry, name = ToolRegistry(), _Referent()
    registry.disable(name)
    return registry, name


def _registry():
    from quarlo.core.registry import Registry
    registry, item = Registry(), _Referent()
    registry.register("item", item)
    return registry, item


def _tool_registry_item():
    # An item of the base registry's state, one level below ToolRegistry's own.
    from quarlo.tools.registry import ToolRegistry
    registry = ToolRegistry()
    tool_cls = type("Tool", (), {})
    registry.register("t", tool_cls)
    return registry, tool_cls


def _tool_observability():
    from quarlo.tools.observability import ToolObservability
    obs, record = ToolObservability(), _Referent()
    obs.executions.append(record)
    return obs, record


def _tool_provider_registry():
    from quarlo.tools.providers import ToolProviderRegistry
    registry, provider = ToolProviderRegistry(), _Referent()
    provider.name = "p"
    registry.register(provider)
    return registry, provider


def _registry_provider():
    from quarlo.tools.providers import RegistryProvider
    registry = _Referent()
    return RegistryProvider(registry), registry


def _provider_backed_tool():
    from quarlo.tools.selection import ProviderBackedTool
    runtime = _Referent()
    return ProviderBackedTool(runtime, object()), runtime


def _web_search_tool():
    from quarlo.tools.builtin.web_search import WebSearchTool
    backend = _Referent()
    return WebSearchTool(backend), backend


def _function_tool():
    from quarlo.tools.decorator import tool

    def fn(text: str) -> str:
        """Echo."""
        return text

    return tool(fn), fn


def _subclass_instance(module, name):
    # Classes that hold no Python objects of their own: a cycle can only pass through the instance
    # dict of a Python subclass.
    def build():
        import importlib
        base = getattr(importlib.import_module(module), name)
        holder = type("Sub", (base,), {})()
        referent = _Referent()
        holder.referent = referent
        return holder, referent
    build.__name__ = name
    return build


_BUILDERS = [
    _config_loader, _duration_guard, _context_guard, _tool_runtime, _fallback, _rate_limited, _caching,
    _subclass_instance("quarlo.observability.exporters.console", "ConsoleExporter"),
    _subclass_instance("quarlo.foundation.cache.keys", "CacheKeyGenerator"),
    _registry, _tool_registry, _tool_registry_item, _tool_observability, _tool_provider_registry, _registry_provider, _provider_backed_tool,
    _web_search_tool, _function_tool, _subclass_instance("quarlo.tools.validators", "SchemaValidator"),
]


@pytest.mark.parametrize("build", _BUILDERS, ids=lambda b: getattr(b, "__name__", "build").strip("_"))
def test_a_cycle_through_the_state_is_collected(build):
    import gc
    import weakref
    holder, referent = build()
    referent.holder = holder
    assert gc.is_tracked(holder)
    freed = []
    weakref.finalize(referent, freed.append, True)
    del holder, referent
    gc.collect()
    assert freed == [True]


# Each holder is let go by its last reference while what its state lets go runs a collection: the
# collector must not walk (or clear, then free again) a holder whose state is half destroyed.
FREED_UNDER_A_COLLECTION = textwrap.dedent("""
    import gc, os, sys, weakref
    sys.path.insert(0, os.path.dirname(sys.argv[1]))
    import test_gc_safety as t
    collected = []
    for build in t._BUILDERS:
        for _ in range(20):
            holder, referent = build()
            weakref.finalize(referent, lambda: collected.append(gc.collect()))
            del referent
            [].append(object())  # a young object or two for the collection to find
            del holder
    print(len(collected))
""")


def test_a_holder_freed_while_a_finaliser_collects():
    out = _run(FREED_UNDER_A_COLLECTION.replace("sys.argv[1]", repr(__file__)))
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.split() == [str(20 * len(_BUILDERS))]


# Every collectable class of the package with an instance dict that can be made with no arguments: an
# instance let go while what its dict held runs a collection. pybind11's own dealloc would leave the
# dying instance in the collector, to be walked, or cleared and freed a second time.
DICT_FREED_UNDER_A_COLLECTION = textwrap.dedent("""
    import gc, os, sys
    sys.path.insert(0, os.path.join(os.path.dirname(sys.argv[1]), "support"))
    import package_walk
    collected = []
    class Collects:
        def __del__(self):
            collected.append(gc.collect())
    tried = []
    for cls in package_walk.package_classes():
        if type(cls).__name__ != "pybind11_type" or not cls.__flags__ & (1 << 14):
            continue
        try:
            obj = cls()
            obj.__dict__["probe"] = Collects()
        except Exception:
            continue
        tried.append(cls.__qualname__)
        del obj
    print(len(tried), len(collected) >= len(tried), "ContextScope" in tried)
""")


def test_an_instance_dict_freed_while_a_finaliser_collects():
    out = _run(DICT_FREED_UNDER_A_COLLECTION.replace("sys.argv[1]", repr(__file__)))
    assert out.returncode == 0, out.stderr[-2000:]
    tried, all_ran, scope = out.stdout.split()
    assert int(tried) >= 10 and all_ran == "True" and scope == "True", out.stdout
