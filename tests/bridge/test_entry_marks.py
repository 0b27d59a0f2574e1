"""Every way in from Python marks its thread before any frame of the package is on its stack, so a
daemon thread the ending interpreter stops inside the package stops where it stands. The walk below
fails for any function, method, accessor or type slot of any public class or function that does not
(the crash shapes themselves are children of tests/bridge/test_interpreter_exit.py)."""
import inspect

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


def test_the_walk_names_an_entry_made_past_it():
    fresh, raw = bt.unwalked_entries()
    assert [line.rsplit(": ", 1)[1] for line in bt.unmarked_entries(fresh)] == ["pybind11 function"]
    assert [line.rsplit(": ", 1)[1] for line in bt.unmarked_entries(raw)] == ["method"]
