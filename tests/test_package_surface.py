"""The top package and quarlo.core: public names, load order, version; a real plugin distribution."""
import os
import subprocess
import sys
import textwrap

import pytest

import quarlo
import quarlo.core

NAMES = ["QuarloError", "Config", "ConfigLoader", "Engine", "Event", "EventEmitter", "LifecycleManager",
         "LifecycleState", "Logger", "MemoryBackend", "Message", "Plugin", "Registry", "ToolCall", "ToolResult"]
HOMES = {"QuarloError": "quarlo.errors.base", "Config": "quarlo.config.base", "ConfigLoader": "quarlo.config.loader",
         "Engine": "quarlo.core.engine", "Event": "quarlo.events.base", "EventEmitter": "quarlo.events.emitter",
         "LifecycleManager": "quarlo.core.lifecycle", "LifecycleState": "quarlo.core.lifecycle",
         "Logger": "quarlo.logging.base", "MemoryBackend": "quarlo.memory.backend", "Message": "quarlo.core.types",
         "Plugin": "quarlo.plugins.base", "Registry": "quarlo.core.registry", "ToolCall": "quarlo.core.types",
         "ToolResult": "quarlo.core.types"}
CORE = ["container", "decorators", "discovery", "engine", "errors", "lifecycle", "module", "plugins", "registry",
        "scope", "types"]


def python(code, env_extra=None, executable=sys.executable):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    env.update(env_extra or {})
    return subprocess.run([executable, "-c", textwrap.dedent(code)], env=env, capture_output=True, text=True,
                          timeout=120)


def test_top_package_names_are_their_home_objects():
    import importlib
    assert quarlo.__all__ == NAMES
    for name in NAMES:
        assert getattr(quarlo, name) is getattr(importlib.import_module(HOMES[name]), name)
    namespace = {}
    exec("from quarlo import *", namespace)
    assert sorted(k for k in namespace if k != "__builtins__") == sorted(NAMES)
    from quarlo.errors.base import QuarloError
    with pytest.raises(quarlo.QuarloError):
        raise QuarloError("x")


def test_core_package_lists_its_eleven_modules():
    assert quarlo.core.__all__ == CORE
    namespace = {}
    exec("from quarlo.core import *", namespace)
    assert all(namespace[name] is sys.modules[f"quarlo.core.{name}"] for name in CORE)


def test_plugin_bridge_is_the_plugin_runtime():
    from quarlo.core import plugins
    from quarlo.plugins.manager import PluginManager
    assert plugins.__all__ == ["Plugin", "PluginManager"]
    assert plugins.PluginManager is PluginManager and plugins.Plugin is quarlo.Plugin


def test_importing_one_core_module_loads_all_eleven_container_first():
    out = python("""
        import sys
        import quarlo.core.types
        loaded = [m for m in sys.modules if m.startswith("quarlo.core.") and m.count(".") == 2]
        assert loaded.index("quarlo.core.container") < loaded.index("quarlo.core.engine")
        assert {"quarlo.core." + n for n in %r} <= set(loaded)
        assert "quarlo.testing" not in sys.modules
        import warnings
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            class Store(quarlo.MemoryBackend):
                pass
        print(quarlo.__version__)
    """ % (CORE,))
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "0.0.0+unknown"


def test_a_failed_import_leaves_no_half_initialised_package():
    out = python("""
        import sys
        sys.modules["quarlo.plugins"] = None  # makes the plugin runtime's import fail
        try:
            import quarlo
        except ImportError as e:
            assert "quarlo.plugins" in str(e.__cause__)
        else:
            raise AssertionError("import succeeded")
        assert "quarlo" not in sys.modules and "quarlo.core" not in sys.modules
        del sys.modules["quarlo.plugins"]
        import quarlo
        assert quarlo.Engine and "quarlo" in sys.modules
        print("ok")
    """)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok"


def test_an_interrupt_during_the_version_lookup_propagates():
    out = python("""
        import importlib.metadata
        def interrupt(name):
            raise KeyboardInterrupt
        importlib.metadata.version = interrupt
        import quarlo
        try:
            quarlo.__version__
        except KeyboardInterrupt:
            print("interrupted", quarlo._installed_version.__name__)
    """)
    assert out.stdout.strip() == "interrupted _installed_version", out.stderr


PLUGIN_SETUP = """\
from setuptools import setup
setup(name="quarlo-greeter", version="2.5.0", py_modules=["quarlo_greeter"],
      entry_points={"quarlo.plugins": ["greeter = quarlo_greeter:Greeter"]})
"""

PLUGIN_MODULE = """\
from quarlo import Plugin


class Greeter(Plugin):
    seen = []

    @property
    def name(self):
        return "greeter"

    @property
    def version(self):
        return "2.5.0"

    async def register(self, registrar):
        for state in ("initializing", "ready", "running"):
            registrar.event_handler("lifecycle." + state, lambda ev, s=state: Greeter.seen.append(s))
"""

DIST_SETUP = """\
from setuptools import setup
setup(name="quarlo", version="7.8.9rc1", py_modules=[])
"""

PROBE = """
import asyncio, importlib.metadata, quarlo
(ep,) = importlib.metadata.entry_points(group="quarlo.plugins", name="greeter")
Greeter = ep.load()
async def main():
    engine = quarlo.Engine()
    engine.load_plugin(Greeter())
    await engine.start()
    await engine.stop()
    return Greeter.seen
print(quarlo.__version__, asyncio.run(main()))
"""


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    pytest.importorskip("setuptools")
    pytest.importorskip("pip")
    root = tmp_path_factory.mktemp("venv")
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(root / "env")], check=True)
    exe = root / "env" / "bin" / "python"
    # pip and setuptools may be another interpreter's (a PYTHONPATH borrowed from the system Python)
    probe = subprocess.run([str(exe), "-c", "import pip._vendor.pkg_resources"],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        pytest.skip("pip or setuptools does not run on this interpreter: "
                    + (probe.stderr.strip().splitlines() or ["no message"])[-1])
    for name, files in {"plugin": {"setup.py": PLUGIN_SETUP, "quarlo_greeter.py": PLUGIN_MODULE},
                        "dist": {"setup.py": DIST_SETUP}}.items():
        src = root / name
        src.mkdir()
        for file, text in files.items():
            (src / file).write_text(text)
        subprocess.run([str(exe), "-m", "pip", "install", "-q", "--no-index", "--no-build-isolation", str(src)],
                       check=True, capture_output=True)
    return exe


def test_a_plugin_distribution_in_a_venv_and_the_installed_version(venv):
    out = python(PROBE, executable=str(venv))
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip().splitlines()[-1] == "7.8.9rc1 ['initializing', 'ready', 'running']"
