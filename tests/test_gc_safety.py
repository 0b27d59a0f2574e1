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


@pytest.mark.parametrize("module, cls", [
    ("quarlo.events", "EventEmitter"),
    ("quarlo.middleware", "MiddlewarePipeline"),
    ("quarlo.foundation.cache.memory", "MemoryCache"),
])
def test_constructing_under_an_eager_collector(module, cls):
    code = f"import gc; gc.set_threshold(1, 1, 1)\nfrom {module} import {cls}\nfor _ in range(200): {cls}()\nprint('ok')"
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
