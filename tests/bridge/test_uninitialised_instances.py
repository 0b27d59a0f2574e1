"""An instance made by `cls.__new__(cls)` without `__init__` (as copy, pickle and some frameworks
make them) refuses use with a TypeError naming its class: reading it never kills the host.
"""
import re
import subprocess
import sys
import textwrap

import pytest

# Walks every class of every module: each is made by __new__ alone, then every attribute name of
# dir() is read, and repr() and str() are taken. Batches of classes run in forked children, so a
# crash kills only its child; the walk then goes on after the class that crashed and reports it.
WALK = textwrap.dedent("""
    import gc, importlib, inspect, os, pkgutil, signal
    import quarlo

    names = ["quarlo"] + [m.name for m in pkgutil.walk_packages(quarlo.__path__, "quarlo.")]
    classes = []
    for name in names:
        module = importlib.import_module(name)
        classes += [obj for _, obj in sorted(vars(module).items())
                    if inspect.isclass(obj) and obj.__module__ == name]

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

    BATCH = 40
    start = 0
    made = 0
    while start < len(classes):
        end = min(start + BATCH, len(classes))
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(r)
            count = 0
            for i in range(start, end):
                os.write(w, b"%d\\n" % i)
                count += read(classes[i])
            gc.collect()
            os.write(w, b"made %d\\n" % count)
            os._exit(0)
        os.close(w)
        with os.fdopen(r) as progress:
            lines = progress.read().split("\\n")
        _, status = os.waitpid(pid, 0)
        if os.WIFSIGNALED(status):
            last = int(lines[-2]) if len(lines) > 1 and lines[-2].isdigit() else start
            cls = classes[last]
            print("killed", cls.__module__ + "." + cls.__qualname__, signal.Signals(os.WTERMSIG(status)).name)
            start = last + 1
        else:
            made += int(lines[-2].split()[1])
            start = end
    print("classes", len(classes), "made", made)
""")


def test_no_class_made_without_init_kills_the_host():
    done = subprocess.run([sys.executable, "-c", WALK], capture_output=True, text=True, timeout=240)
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
