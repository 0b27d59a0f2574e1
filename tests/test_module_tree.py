"""The lazy module tree: the package's modules import on demand, once, and can be walked."""
import importlib
import importlib.util
import json
import pathlib
import pkgutil
import subprocess
import sys

import pytest

import quarlo
from package_copy import MAPPED, run_child


def test_walk_packages_lists_and_imports_every_module():
    names = [m.name for m in pkgutil.walk_packages(quarlo.__path__, "quarlo.")]
    assert "quarlo._bridge_testing" in names
    assert len(names) == len(set(names))
    for name in names:
        module = importlib.import_module(name)
        assert module.__name__ == name
        parent, _, child = name.rpartition(".")
        assert getattr(sys.modules[parent], child) is module


def test_a_module_is_built_once():
    first = importlib.import_module("quarlo._bridge_testing")
    again = importlib.import_module("quarlo._bridge_testing")
    assert first is again is sys.modules["quarlo._bridge_testing"]


def test_unknown_module_is_a_module_not_found_error():
    try:
        importlib.import_module("quarlo.no_such_module")
    except ModuleNotFoundError as e:
        assert e.name == "quarlo.no_such_module"
    else:
        raise AssertionError("imported a module that does not exist")


def test_imports_are_lazy():
    code = "import sys, quarlo; print('quarlo._bridge_testing' in sys.modules)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "False"


def test_version_is_a_string():
    assert isinstance(quarlo.__version__, str) and quarlo.__version__


# What `import quarlo` leaves for later: the runtimes, adapters and stores that a container factory
# or the application imports when it first needs them, and the testing package.
UNLOADED_AFTER_IMPORT = [
    "quarlo.runtime.agent", "quarlo.runtime.workflow", "quarlo.runtime.prompt", "quarlo.runtime.model",
    "quarlo.runtime.evaluation", "quarlo.runtime.prediction", "quarlo.runtime.reflection",
    "quarlo.runtime.planning", "quarlo.runtime.voice", "quarlo.runtime.factory", "quarlo.rag", "quarlo.swarm",
    "quarlo.organization", "quarlo.mcp", "quarlo.embedding", "quarlo.memory.strategy", "quarlo.memory.reranker",
    "quarlo.memory.planner", "quarlo.memory.selection", "quarlo.memory.backend.sqlite",
    "quarlo.memory.backend.postgres", "quarlo.memory.backend.redis", "quarlo.memory.backend.qdrant",
    "quarlo.memory.backend.factory", "quarlo.testing",
    # Modules whose names their packages bind on first lookup.
    "quarlo.memory.adapters", "quarlo.memory.runtime", "quarlo.memory.pipeline", "quarlo.runtime.pipeline",
    "quarlo.runtime.policy", "quarlo.runtime.knowledge.runtime", "quarlo.runtime.knowledge.pipeline",
]


def fresh(code):
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout)


@pytest.fixture(scope="module")
def after_import():
    return fresh("import json, sys, quarlo\nprint(json.dumps({'modules': sorted(sys.modules)}))")


@pytest.mark.parametrize("name", UNLOADED_AFTER_IMPORT)
def test_import_quarlo_leaves_runtime_packages_unloaded(after_import, name):
    assert importlib.util.find_spec(name) is not None  # a module of the package, so the check means something
    assert name not in after_import["modules"]



def test_no_module_maps_the_pdf_postgresql_or_http_libraries():
    # poppler, libpq and libcurl, and the many libraries each pulls in, belong to helper libraries
    # that the first PDF read, PostgreSQL connection or HTTP exchange opens; importing the package
    # (or every module of it) maps none of them.
    code = MAPPED + (
        "import importlib, json, pkgutil, quarlo\n"
        "after_import = sorted(mapped())\n"
        "for m in pkgutil.walk_packages(quarlo.__path__, 'quarlo.'):\n"
        "    importlib.import_module(m.name)\n"
        "print(json.dumps([after_import, sorted(mapped())]))\n")
    for names in json.loads(run_child(code)):
        assert pathlib.Path(quarlo.__file__).name in names  # the maps read are the right ones
        assert [n for n in names if n.startswith(("libpoppler", "libpq.", "libcurl", "libnghttp2", "libquarlo-"))] == []
