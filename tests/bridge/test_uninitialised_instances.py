"""An instance made by `cls.__new__(cls)` without `__init__` (as copy, pickle and some frameworks
make them) refuses use with a TypeError naming its class: reading it never kills the host.
"""
import os
import re
import subprocess
import sys
import textwrap

import pytest

# Walks every class of every module: each is made by __new__ alone, then every attribute name of
# dir() is read, and repr() and str() are taken. Batches of classes run in forked children, so a
# crash kills only its child; the walk then goes on after the class that crashed and reports it.
WALK = textwrap.dedent("""
    import package_walk

    classes = package_walk.package_classes()

    def read(cls):
        try:
            obj = cls.__new__(cls)
        except Exception:
            return False
        try:
            attrs = dir(obj)
        except Exception:
            attrs = []
        for attr in attrs:
            try:
                getattr(obj, attr)
            except Exception:
                pass
        for show in (repr, str):
            try:
                show(obj)
            except Exception:
                pass
        return True

    def visit(i, step):
        return step(0) and read(classes[i])

    walk = package_walk.run_forked(len(classes), visit, batch=40)
    for event in walk.of("killed") + walk.of("exited"):
        print("killed", package_walk.qualname(classes[event["item"]]), event["detail"])
    print("classes", len(classes), "made", sum(walk.results.values()))
""")

SUPPORT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support")


def test_no_class_made_without_init_kills_the_host():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in (SUPPORT, os.environ.get("PYTHONPATH")) if p))
    done = subprocess.run([sys.executable, "-c", WALK], capture_output=True, text=True, timeout=240, env=env)
    assert done.returncode == 0, done.stderr[-2000:]
    lines = done.stdout.splitlines()
    killed = [line for line in lines if line.startswith("killed ")]
    assert killed == []
    summary = lines[-1].split()
    assert summary[0] == "classes" and int(summary[1]) > 500 and int(summary[3]) > 500, lines[-1]


def _run_bare(module, name, body):
    """Runs `body` in a child interpreter with `obj` made by __new__ alone; returns its output."""
    code = (f"import importlib\ncls = getattr(importlib.import_module({module!r}), {name!r})\n"
            f"obj = cls.__new__(cls)\n" + textwrap.dedent(body))
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, (done.returncode, done.stderr[-2000:])
    return done.stdout


@pytest.mark.parametrize("module, name, use", [
    ("quarlo.core.types", "Message", "obj.content"),
    ("quarlo.core.types", "Message", "obj.__copy__()"),
    ("quarlo.config.base", "AgentConfig", "obj.max_tokens"),
    ("quarlo.config.base", "AgentConfig", "repr(obj)"),
    ("quarlo.core.di.providers", "Factory", "obj()"),
    ("quarlo.core.di.providers", "Factory", "repr(obj)"),
    ("quarlo.events", "EventEmitter", "obj.on('e', print)"),
    ("quarlo.providers.resilience", "FallbackProvider", "obj._providers"),
])
def test_use_before_construction_raises_type_error_naming_the_class(module, name, use):
    out = _run_bare(module, name, f"""
        try:
            {use}
        except TypeError as error:
            print("TypeError:", error)
    """)
    assert re.match(rf"TypeError: (\S+\.)?{name} instance is not initialised", out), out


def test_tenant_gate_without_its_store():
    out = _run_bare("quarlo.runtime.knowledge.storage", "_TenantGate", """
        try:
            obj._inner
        except AttributeError as error:
            print("inner", error.args)
        print("hasattr", hasattr(obj, "_inner"))
        for use in (repr, lambda gate: gate.store_something):
            try:
                use(obj)
            except TypeError as error:
                print("TypeError:", error)
    """)
    lines = out.splitlines()
    assert lines[:2] == ["inner ('_inner',)", "hasattr False"]
    assert [re.match(r"TypeError: (\S+\.)?_TenantGate instance is not initialised", line) is not None
            for line in lines[2:]] == [True, True], out
