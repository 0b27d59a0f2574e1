"""The top package and quarlo.core: public names, load order, version; a real plugin distribution."""
import json
import os
import pickle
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


def python(code, env_extra=None, executable=sys.executable, args=()):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    env.update(env_extra or {})
    return subprocess.run([executable, "-c", textwrap.dedent(code), *args], env=env, capture_output=True, text=True,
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


def test_import_quarlo_loads_none_of_its_modules():
    # The fifteen names wait for their first lookup: `import quarlo` makes the top package alone, and
    # of the standard library only what the extension itself needs beyond a bare interpreter.
    out = python("""
        import json, sys
        before = set(sys.modules)
        import quarlo
        print(json.dumps(sorted(set(sys.modules) - before)))
    """)
    assert out.returncode == 0, out.stderr
    loaded = json.loads(out.stdout)
    assert "quarlo" in loaded and set(loaded) <= {"quarlo", "atexit", "warnings"}, loaded


def test_each_name_binds_its_home_object_on_first_lookup():
    # In a fresh interpreter, name by name: listed by dir() before, then the home module's very
    # object, kept in the package, and pickled by reference.
    out = python("""
        import importlib, json, pickle, quarlo
        homes = %r
        out = {}
        for name, home in homes.items():
            before = [name in vars(quarlo), name in dir(quarlo)]
            value = getattr(quarlo, name)
            out[name] = before + [value is getattr(importlib.import_module(home), name), vars(quarlo).get(name) is value,
                                  pickle.loads(pickle.dumps(value)) is value]
        print(json.dumps(out))
    """ % (HOMES,))
    assert out.returncode == 0, out.stderr
    assert json.loads(out.stdout) == {name: [False, True, True, True, True] for name in NAMES}


def test_a_pickle_made_elsewhere_loads_in_a_fresh_interpreter():
    # Unpickling imports the package and reads names of it before any module of it is loaded: the
    # record reconstructor among them.
    data = pickle.dumps([quarlo.Message(role="user", content="hi"), quarlo.LifecycleState.RUNNING, quarlo.Engine])
    out = python("""
        import pickle, sys
        message, state, engine = pickle.loads(bytes.fromhex(sys.argv[1]))
        print(type(message).__qualname__, message.content, state.value, engine.__module__)
    """, args=[data.hex()])
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["Message", "hi", "running", "quarlo.core.engine"]


@pytest.mark.parametrize("name", ["NoSuchName", "a'b", "\udc80lone", "a\x00b", "", "__wrapped__", "engine"])
def test_a_missing_name_is_the_attribute_error_of_a_plain_module(name):
    with pytest.raises(AttributeError) as caught:
        getattr(quarlo, name)
    assert str(caught.value) == f"module 'quarlo' has no attribute '{name}'"
    assert caught.value.name == name and caught.value.obj is quarlo
    assert not hasattr(quarlo, name) and name not in vars(quarlo)


def test_from_import_of_a_missing_name_is_an_import_error():
    namespace = {}
    with pytest.raises(ImportError, match="cannot import name 'NoSuchName' from 'quarlo'"):
        exec("from quarlo import NoSuchName", namespace)


def test_a_failed_lookup_leaves_no_half_bound_name():
    # The first lookup of Plugin fails with its module's import error; nothing is bound, the other
    # names are unaffected, and a lookup after the cause is gone binds the home object.
    out = python("""
        import sys
        sys.modules["quarlo.plugins"] = None  # makes the plugin runtime's import fail
        import quarlo
        for attempt in range(2):
            try:
                quarlo.Plugin
            except ImportError as e:
                assert "quarlo.plugins" in str(e), e
            else:
                raise AssertionError("lookup succeeded")
            assert "Plugin" not in vars(quarlo) and "Plugin" in dir(quarlo)
        assert quarlo.QuarloError.__module__ == "quarlo.errors.base"
        del sys.modules["quarlo.plugins"]
        from quarlo import Plugin
        assert Plugin is sys.modules["quarlo.plugins.base"].Plugin is quarlo.Plugin
        print("ok")
    """)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok"


def test_the_registrations_made_at_import_hold_once_their_registries_are_read():
    # The five provider classes and the OpenAI speech adapters are registered by their packages'
    # bodies, which any read of their registries runs first.
    out = python("""
        import json, quarlo
        from quarlo.providers.factory import default_registry
        from quarlo.speech.factory import default_stt_registry, default_tts_registry
        print(json.dumps([sorted(default_registry().list()), default_stt_registry().list(),
                          default_tts_registry().list()]))
    """)
    assert out.returncode == 0, out.stderr
    assert json.loads(out.stdout) == [["anthropic", "gemini", "ollama", "openai", "openrouter"], ["openai"], ["openai"]]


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
