"""Modules used without their packages' other modules, and package names bound on first lookup.

Cases that depend on what is loaded run in a fresh interpreter: what a module needs must load with
it, whatever the test process happens to have imported already.
"""
import json

import pytest

import quarlo.memory
from package_copy import run_child

# Packages whose public names are bound on first lookup, with one name each whose defining module
# `import quarlo` leaves unloaded. ChunkStrategy is named by two modules (the enumeration of
# quarlo.runtime.knowledge.contracts and the interface): the later one in the package's order gives it.
LAZY = [
    ("quarlo.memory", "MemoryRuntime", "quarlo.memory.runtime"),
    ("quarlo.runtime", "PipelineExecutor", "quarlo.runtime.pipeline"),
    ("quarlo.runtime.knowledge", "ChunkStrategy", "quarlo.runtime.knowledge.interfaces_extension"),
    ("quarlo.runtime.knowledge", "KnowledgeRuntime", "quarlo.runtime.knowledge.runtime"),
]
PACKAGES = sorted({package for package, _, _ in LAZY})


def child_json(code, *args):
    return json.loads(run_child("import json, sys, importlib\n" + code, *args))


@pytest.fixture(scope="module")
def first_lookups():
    # One interpreter for every case: each row is looked up in turn after `import quarlo`.
    return child_json(
        "import quarlo\n"
        f"rows = {LAZY!r}\n"
        "out = []\n"
        "for package, name, module in rows:\n"
        "    pkg = importlib.import_module(package)\n"
        "    before = dict(loaded=module in sys.modules, listed=name in dir(pkg), bound=name in vars(pkg))\n"
        "    value = getattr(pkg, name)\n"
        "    out.append(dict(before, same=value is getattr(sys.modules[module], name),\n"
        "                    kept=vars(pkg).get(name) is value, again=getattr(pkg, name) is value))\n"
        "print(json.dumps(out))\n")


@pytest.mark.parametrize("row", range(len(LAZY)), ids=[f"{p}.{n}" for p, n, _ in LAZY])
def test_a_name_binds_the_defining_modules_object_on_first_lookup(first_lookups, row):
    package, name, module = LAZY[row]
    got = first_lookups[row]
    # Loaded only by the lookup; listed by dir() before it; afterwards a plain attribute of the package.
    assert got == {"loaded": False, "listed": True, "bound": False, "same": True, "kept": True, "again": True}, (
        package, name, module)


def test_every_exported_name_resolves_after_import_quarlo():
    # The lazy tables and the export lists name the same things: a name of __all__ that no module
    # serves, or serves under the wrong module, fails here.
    out = child_json(
        "import quarlo\n"
        f"packages = {PACKAGES!r}\n"
        "bad = {}\n"
        "for package in packages:\n"
        "    pkg = importlib.import_module(package)\n"
        "    ns = {}\n"
        "    exec(f'from {package} import *', ns)\n"
        "    missing = [n for n in pkg.__all__ if n not in ns or ns[n] is not getattr(pkg, n)]\n"
        "    unlisted = sorted(set(pkg.__all__) - set(dir(pkg)))\n"
        "    if missing or unlisted: bad[package] = [missing, unlisted]\n"
        "print(json.dumps(bad))\n")
    assert out == {}


@pytest.mark.parametrize("name", ["NoSuchName", "\udc80lone", "a\x00b", "record.MemoryRecord", "", "__wrapped__"])
def test_an_unknown_name_is_an_attribute_error_naming_it(name):
    with pytest.raises(AttributeError) as caught:
        getattr(quarlo.memory, name)
    assert str(caught.value) == f"module 'quarlo.memory' has no attribute {name!r}"
    assert caught.value.name == name and caught.value.obj is quarlo.memory
    assert name not in vars(quarlo.memory) and not hasattr(quarlo.memory, name)


def test_an_attribute_name_that_is_not_text_is_a_type_error():
    with pytest.raises(TypeError, match="attribute name must be string, not 'int'"):
        quarlo.memory.__getattr__(3)


def test_a_child_module_is_an_attribute_of_its_package_on_first_lookup():
    out = child_json(
        "import quarlo.memory\n"
        "before = 'quarlo.memory.adapters' in sys.modules\n"
        "record = quarlo.memory.record\n"
        "print(json.dumps([before, record is sys.modules['quarlo.memory.record'],\n"
        "                  quarlo.memory.adapters.__name__, hasattr(quarlo.memory, 'no_such_module')]))\n")
    assert out == [False, True, "quarlo.memory.adapters", False]


def test_a_memory_store_imported_alone_reads_back_what_it_stored(tmp_path):
    # The reader imports the SQLite store and nothing else: the records it builds from its rows are
    # of a class another module binds, which has to be loaded with it.
    db = tmp_path / "m.db"
    run_child(
        "import asyncio, datetime as dt, sys\n"
        "from quarlo.memory.backend.sqlite import SQLiteBackend\n"
        "from quarlo.memory.record import MemoryRecord\n"
        "from quarlo.memory.types import MemoryType\n"
        "async def main():\n"
        "    b, now = SQLiteBackend(sys.argv[1]), dt.datetime(2024, 5, 1, 10, 0)\n"
        "    for i, v in enumerate(([1.0, 0.0], [0.0, 1.0])):\n"
        "        await b.put(MemoryRecord(id=f'r{i}', content=f'note {i}', memory_type=MemoryType.FACT, tenant='t',\n"
        "                                 created_at=now, updated_at=now, embedding=v, version=1, metadata={}))\n"
        "    b.close()\n"
        "asyncio.run(main())\n", db)
    out = child_json(
        "import asyncio\n"
        "from quarlo.memory.backend.sqlite import SQLiteBackend\n"
        "async def main():\n"
        "    b = SQLiteBackend(sys.argv[1])\n"
        "    found = await b.search([1.0, 0.1], tenant='t', limit=5)\n"
        "    one = await b.get('r1', 't')\n"
        "    listed = await b.query(tenant='t')\n"
        "    b.close()\n"
        "    found = [[type(r).__name__, r.id, r.content] for r in found]\n"
        "    return found, [one.id, one.content], sorted(r.id for r in listed)\n"
        "print(json.dumps(asyncio.run(main())))\n", db)
    assert out == [[["MemoryRecord", "r0", "note 0"], ["MemoryRecord", "r1", "note 1"]], ["r1", "note 1"], ["r0", "r1"]]


# Modules that build one another's classes both ways: each, imported first and alone, loads the
# others once it is bound, and its package's names work.
CYCLES = [
    ("quarlo.runtime.budget", "quarlo.runtime", ["quarlo.runtime.cancellation", "quarlo.runtime.context"]),
    ("quarlo.runtime.context", "quarlo.runtime", ["quarlo.runtime.budget", "quarlo.runtime.cancellation"]),
    ("quarlo.capabilities.implementation", "quarlo.capabilities",
     ["quarlo.capabilities.descriptor", "quarlo.capabilities.health", "quarlo.capabilities.strategy"]),
    ("quarlo.capabilities.strategy", "quarlo.capabilities",
     ["quarlo.capabilities.descriptor", "quarlo.capabilities.health", "quarlo.capabilities.implementation"]),
]


@pytest.mark.parametrize("module, package, others", CYCLES, ids=[c[0] for c in CYCLES])
def test_a_module_of_an_import_cycle_imports_alone(module, package, others):
    out = child_json(
        f"importlib.import_module({module!r})\n"
        f"pkg = sys.modules[{package!r}]\n"
        f"loaded = [m in sys.modules for m in {others!r}]\n"
        "print(json.dumps([loaded, [n for n in pkg.__all__ if not hasattr(pkg, n)]]))\n")
    assert out == [[True] * len(others), []]


# Each module that the core package's load imports, imported first in a fresh interpreter (a fork
# of one that imported only `quarlo`): the core package's service container imports the registries
# whose own modules derive from quarlo.core.registry, and none may meet another half bound.
FORK_EACH = """
import importlib, json, os, sys
import quarlo


def in_child(work):
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        try:
            os.write(w, json.dumps(work()).encode())
            code = 0
        except BaseException as e:
            os.write(w, json.dumps(repr(e)).encode())
            code = 1
        os._exit(code)
    os.close(w)
    data = b""
    while chunk := os.read(r, 1 << 16):
        data += chunk
    os.close(r)
    _, status = os.waitpid(pid, 0)
    return status == 0, json.loads(data)


def core_load():
    before = set(sys.modules)
    importlib.import_module("quarlo.core")
    return sorted(m for m in set(sys.modules) - before if m.startswith("quarlo."))


ok, modules = in_child(core_load)
assert ok, modules
failed = {}
for name in modules:
    ok, got = in_child(lambda: importlib.import_module(name).__name__)
    if not ok:
        failed[name] = got
print(json.dumps([len(modules), failed]))
"""


def test_every_module_of_the_core_load_imports_first_and_alone():
    count, failed = json.loads(run_child(FORK_EACH))
    assert count > 100 and failed == {}
