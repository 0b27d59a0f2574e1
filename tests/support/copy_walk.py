"""Copies of every public class the constructor walk can make.

`copy_classes()` lists the public classes of the package (those its modules define and those its stubs
describe, a class a module makes on first use included), in a fixed order. `copy_outcomes(obj)` makes
a copy of `obj` by each of `HOWS` (copy.copy, copy.deepcopy, pickle at protocols 0 to 5) and uses it
once (`use`): it reads every property of the copy's class, its private ones too, whose reads reach
the C++ state of a class that holds one. Each outcome is a dict: `how`, and `refused` (the error's
class and text) when the copy itself was refused, else `dead` (the text of the first "not
initialised" error a read of the copy met, or None) and `differs` (the properties whose plain value
on the copy is not the original's).

A refusal is expected to be clear (`clear_refusal`): a TypeError or a pickling error whose text says
what could not be copied; a copy must hold no dead state and keep the original's settings.

`TaggedFallback` is a user's subclass of a provider wrapper, importable by a worker process.

`spawn_use(obj)` is what a worker process started by multiprocessing's spawn context does with an
object it was given: uses it as above, and reports what it read.
"""
import copy
import inspect
import pickle
import re
import threading

import limits_walk
import package_walk

from quarlo.providers.resilience import FallbackProvider

HOWS = {
    "copy": copy.copy,
    "deepcopy": copy.deepcopy,
    **{f"pickle-{n}": (lambda obj, n=n: pickle.loads(pickle.dumps(obj, protocol=n))) for n in range(6)},
}

DEAD = "not initialised"
PLAIN = (str, int, float, bool, type(None), bytes)


def copy_classes():
    """The public classes: each module's own and those the stubs name, by module, then by name."""
    import importlib

    seen, found = set(), []

    def add(cls):
        if inspect.isclass(cls) and id(cls) not in seen and not cls.__name__.startswith("_"):
            seen.add(id(cls))
            found.append(cls)

    for cls in package_walk.package_classes():
        if not any(part.startswith("_") for part in cls.__module__.split(".")):
            add(cls)
    for module_name in limits_walk._stub_modules():
        if any(part.startswith("_") for part in module_name.split(".")):
            continue
        try:
            module = importlib.import_module(module_name)
        except ImportError:
            continue
        for name in sorted({key.partition(".")[0] for key in limits_walk._stub_annotations(module_name)}):
            cls = getattr(module, name, None)
            if getattr(cls, "__module__", None) == module_name:
                add(cls)
    return found


def _properties(cls):
    """The names of the data descriptors (properties, getters) cls and its bases define, dunders aside."""
    names = []
    for klass in cls.__mro__:
        if klass is object:
            continue
        for name, raw in vars(klass).items():
            if name.startswith("__") or name in names:
                continue
            if inspect.isdatadescriptor(raw) or isinstance(raw, property):
                names.append(name)
    return names


def _read(obj, name):
    try:
        return ("value", getattr(obj, name))
    except Exception as error:  # noqa: BLE001 - every read is an outcome
        return ("error", f"{type(error).__name__}: {error}")


def use(made, original=None):
    """Reads every property of made's class; returns (the first dead-state error or None, the properties
    whose plain value differs from the original's)."""
    dead, differs = None, []
    for name in _properties(type(made)):
        kind, value = _read(made, name)
        if kind == "error":
            if DEAD in value and dead is None:
                dead = f"{name}: {value}"
            continue
        if original is None or not isinstance(value, PLAIN):
            continue
        before_kind, before = _read(original, name)
        if before_kind == "value" and isinstance(before, PLAIN) and before != value and before == before:
            differs.append(name)
    if dead is None and not _properties(type(made)):
        repr(made)
    return dead, differs


def copy_outcomes(obj):
    outcomes = []
    for how, make_copy in HOWS.items():
        try:
            made = make_copy(obj)
        except Exception as error:  # noqa: BLE001 - a refusal is an outcome
            outcomes.append({"how": how, "refused": [type(error).__name__, str(error)]})
            continue
        if made is obj:
            outcomes.append({"how": how, "dead": None, "differs": [], "same": True})
            continue
        dead, differs = use(made, obj)
        outcomes.append({"how": how, "dead": dead, "differs": differs, "type": type(made) is type(obj)})
    return outcomes


# What a refusal must say: that the object, or a part of it, cannot be pickled or copied.
_REFUSAL = re.compile(r"pickle|copy|copies|serializ", re.IGNORECASE)


def clear_refusal(kind, text):
    return kind in ("TypeError", "PicklingError", "AttributeError", "NotImplementedError") and bool(
        _REFUSAL.search(text)) and DEAD not in text


def spawn_use(obj):
    """In a spawn worker: the class it got, the dead-state error its use met, and its plain settings."""
    dead, _ = use(obj)
    settings = {}
    for name in _properties(type(obj)):
        kind, value = _read(obj, name)
        if kind == "value" and isinstance(value, PLAIN):
            settings[name] = value
    for name, value in sorted(getattr(obj, "__dict__", {}).items()):
        if isinstance(value, PLAIN):
            settings[name] = value
    return type(obj).__qualname__, dead, settings


class TaggedFallback(FallbackProvider):
    """A user's subclass with an __init__ of its own and state that cannot be pickled as it stands."""

    def __init__(self, tag, providers):
        super().__init__(providers)
        self.tag = tag
        self.lock = threading.Lock()

    def __getstate__(self):
        state = dict(self.__dict__)
        del state["lock"]
        return state

    def __setstate__(self, state):
        self.__dict__.update(state)
        self.lock = threading.Lock()
