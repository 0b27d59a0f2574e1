"""Every way in from Python marks its thread before any frame of the package is on its stack, so a
daemon thread the ending interpreter stops inside the package stops where it stands. The walks below
fail for any function, method, accessor or type slot that does not: of any public class or function,
and of any class or builtin alive in a process that imported every module and made what the package
makes while it runs (the crash shapes themselves are children of tests/bridge/test_interpreter_exit.py)."""
import inspect
import json
import subprocess
import sys

from package_walk import package_modules
from quarlo import _bridge_testing as bt


def _names(module):
    # dir() and __all__ also bind the names a module makes on their first look-up.
    for name in sorted(set(dir(module)) | set(getattr(module, "__all__", ()))):
        try:
            yield getattr(module, name)
        except AttributeError:
            continue


def test_every_entry_of_every_module_marks_its_thread():
    unmarked = set()
    for module in package_modules():
        unmarked.update(bt.unmarked_entries(module))
        for value in _names(module):
            unmarked.update(bt.unmarked_entries(value))
            if inspect.isclass(value):
                for attr in dir(value):
                    try:
                        unmarked.update(bt.unmarked_entries(inspect.getattr_static(value, attr)))
                    except AttributeError:
                        continue
    assert sorted(unmarked) == []


# A child that imports every module, makes what the package makes while it runs (a class a registry
# files, a step of a middleware chain, the bridge's own), then walks every live class and builtin of
# the process: the collector's objects and what they hold, and every class below `object`.
EVERY_LIVE = r"""
import gc, importlib, json, pkgutil, types
from types import SimpleNamespace
import quarlo
from quarlo import _bridge_testing as bt
for m in pkgutil.walk_packages(quarlo.__path__, "quarlo."):
    importlib.import_module(m.name)
from quarlo.tools.registry import ToolRegistry
from quarlo.middleware.pipeline import _wrap

registry = ToolRegistry()
registry.register_descriptor(SimpleNamespace(name="probe", description="a probe"))
kept = [registry.get("probe"), _wrap(SimpleNamespace(process=lambda r, n: n(r)), lambda r: r), bt.entries_made_now()]

def every_class():
    seen, todo = set(), [object, type]
    while todo:
        cls = todo.pop()
        if id(cls) in seen:
            continue
        seen.add(id(cls))
        yield cls
        todo.extend(type.__subclasses__(cls))

KINDS = (types.BuiltinFunctionType, types.MethodDescriptorType, types.ClassMethodDescriptorType,
         types.GetSetDescriptorType, property, staticmethod, classmethod)
objects = gc.get_objects()
found = {id(o): o for o in objects if isinstance(o, KINDS)}
for o in objects:
    if isinstance(o, (dict, list, tuple, type, types.ModuleType)) or isinstance(o, KINDS):
        for r in gc.get_referents(o):
            if isinstance(r, KINDS):
                found[id(r)] = r
unmarked, counts = set(), {"classes": 0, "functions": 0}
for cls in every_class():
    if str(getattr(cls, "__module__", "")).startswith(("quarlo", "pybind11")):
        counts["classes"] += 1
        unmarked.update(bt.unmarked_entries(cls))
for fn in found.values():
    lines = bt.unmarked_entries(fn)
    counts["functions"] += 1
    unmarked.update(lines)
print(json.dumps([sorted(unmarked), counts]))
"""


def run_child(code):
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout)


def test_every_live_class_and_function_of_the_process_marks_its_thread():
    # Not what a walk from the modules reaches: what the process holds, whoever made it and when.
    unmarked, counts = run_child(EVERY_LIVE)
    assert counts["classes"] > 1000 and counts["functions"] > 10000
    assert unmarked == []


def test_what_the_package_makes_while_it_runs_marks_through_its_maker():
    fresh, raw, cls = bt.entries_made_now()
    assert [bt.unmarked_entries(x) for x in (fresh, raw, cls)] == [[], [], []]
    assert fresh() == 1 and raw() is None and repr(cls.__new__(cls)) == "made"
    from types import SimpleNamespace

    from quarlo.middleware.pipeline import _wrap
    from quarlo.tools.registry import ToolRegistry

    registry = ToolRegistry()
    registry.register_descriptor(SimpleNamespace(name="probe", description="a probe"))
    tool = registry.get("probe")
    step = _wrap(SimpleNamespace(process=lambda request, rest: rest(request)), lambda request: request)
    assert (bt.unmarked_entries(tool), bt.unmarked_entries(step)) == ([], [])
    assert tool.__dict__["description"].fget(None) == "a probe"


def test_the_walk_names_an_entry_that_does_not_mark():
    # A function whose method table the kit changed after it was made: the listing must show it.
    changed = bt.entry_changed_after_making()
    assert [line.rsplit(": ", 1)[1] for line in bt.unmarked_entries(changed)] == ["method"]


def test_the_tables_of_trampolines_keep_room_for_twice_what_the_package_uses():
    # Every module and name loaded: a table that fills up leaves its next functions unmarked, so
    # each must stay well short of full.
    tables = run_child("import importlib, json, pkgutil, quarlo\n"
                       "from quarlo import _bridge_testing as bt\n"
                       "for m in pkgutil.walk_packages(quarlo.__path__, 'quarlo.'):\n"
                       "    mod = importlib.import_module(m.name)\n"
                       "    for name in dir(mod):\n"
                       "        getattr(mod, name, None)\n"
                       "bt.entries_made_now()\n"
                       "print(json.dumps(bt.trampoline_tables()))\n")
    assert tables and all(refused == 0 for _, _, _, refused in tables)
    assert [(sig, used, size) for sig, used, size, _ in tables if used > size // 2] == []
