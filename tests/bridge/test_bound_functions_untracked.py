"""The functions a module's bind function makes stay out of the cyclic collector's passes, and only
those that can close no cycle: what the package leaves the collector to walk on every full pass is
its classes and containers, not thousands of functions."""
import gc
import importlib
import inspect
import subprocess
import sys
import types
import weakref

import pytest

MODULES = ["quarlo.runtime.knowledge.storage_impl", "quarlo.memory.backend.sqlite", "quarlo.memory.record",
           "quarlo.core.types", "quarlo.tools.base", "quarlo"]


def members(module):
    """The module's namespace, its classes' namespaces and their properties' accessors."""
    for value in vars(module).values():
        if isinstance(value, type):
            for member in vars(value).values():
                yield member
                if type(member) is property:
                    yield from (f for f in (member.fget, member.fset, member.fdel) if f is not None)
        else:
            yield value


def is_bound_function(obj):
    func = obj.__func__ if type(obj).__name__ == "instancemethod" else obj
    return type(func) is types.BuiltinFunctionType and type(func.__self__).__name__ == "PyCapsule"


def fixed_leaf(obj):
    return type(obj) is types.BuiltinFunctionType or type(obj).__name__ == "PyCapsule"


@pytest.mark.parametrize("name", MODULES)
def test_bound_functions_leave_the_collector_and_only_leaves_do(name):
    module = importlib.import_module(name)
    seen = [getattr(m, "__func__", m) for m in members(module) if is_bound_function(m)]
    assert seen, name
    assert not any(gc.is_tracked(m) for m in seen)
    # Whatever left the collector refers only to objects that are out of it for good: no cycle can
    # pass through it.
    for obj in seen:
        for ref in gc.get_referents(obj):
            assert not gc.is_tracked(ref) and (fixed_leaf(ref) or type(ref) in (str, type(None))), (obj, ref)
    for member in members(module):
        if type(member) is property:
            assert gc.is_tracked(member)  # its __doc__ may be assigned a container


def test_untracked_methods_still_work_and_cycles_through_their_classes_are_freed():
    from quarlo.runtime.knowledge.storage_impl import InMemoryContentStore

    method = vars(InMemoryContentStore)["_bucket"]
    assert is_bound_function(method) and not gc.is_tracked(method.__func__)
    assert InMemoryContentStore()._bucket(None) == {}

    class Store(InMemoryContentStore):
        def own(self):
            return self

    store = Store()
    store.me = store  # instance -> dict -> instance, and the subclass -> its functions -> globals
    gone, gone_class = weakref.ref(store), weakref.ref(Store)
    del store, Store
    gc.collect()
    assert gone() is None and gone_class() is None


def test_a_fresh_interpreter_imports_and_exits_cleanly():
    """Untracked functions are freed by their reference counts as the interpreter shuts down, and
    the instance methods wrapping them, whose deallocator needs them tracked, are freed too."""
    code = ("import gc, quarlo.runtime.knowledge, quarlo.memory\n"
            "from quarlo.runtime.knowledge.storage_impl import InMemoryVectorStore as S\n"
            "assert not gc.is_tracked(vars(S)['_bucket'].__func__)\n"
            "gc.collect(); print('ok')\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0 and done.stdout.strip() == "ok", done.stderr
