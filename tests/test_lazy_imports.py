"""What importing the package costs: asyncio waits until first use, signatures and defaults that
wait until they are read look the same when they are, and the enum classes made the faster way are
the ones the enum module's functional API makes."""
import asyncio
import enum
import importlib
import inspect
import json
import pickle
import pkgutil
import subprocess
import sys

import pytest


def child(code):
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout)


WALK = ("import importlib, pkgutil, quarlo\n"
        "for m in pkgutil.walk_packages(quarlo.__path__, 'quarlo.'):\n"
        "    importlib.import_module(m.name)\n")


@pytest.mark.parametrize("code", ["import quarlo\n", WALK], ids=["import quarlo", "every module"])
def test_importing_leaves_asyncio_unloaded(code):
    # asyncio (with ssl, socket and subprocess) loads when a program first uses it, not because a
    # module made an event for a record default it only shows in a signature.
    loaded = child("import json, sys\n" + code + "print(json.dumps(sorted(sys.modules)))")
    assert any(m.startswith("quarlo.") for m in loaded)
    assert "asyncio" not in loaded and "ssl" not in loaded


def test_a_default_not_made_at_import_is_shown_as_a_factory_and_made_per_record():
    from quarlo.swarm.communication.in_memory import _Pending
    assert str(inspect.signature(_Pending)) == "(requester, expires_at, reply=None, arrived=<factory>)"
    a, b = _Pending("r", 1.0), _Pending("r", 1.0)
    assert isinstance(a.arrived, asyncio.Event) and a.arrived is not b.arrived
    assert _Pending.__match_args__ == ("requester", "expires_at", "reply", "arrived")


CHECKED = ["ContradictionSource", "UnevaluatedLesson", "ContradictionEvidence", "Falsifier", "CalibratedPrior"]


@pytest.mark.parametrize("name", CHECKED)
def test_a_checked_record_reads_its_signature_past_its_check(name):
    # The signature is made on first read from a probe record with placeholder values, which the
    # record's construction check refuses: the probe is built with the plain constructor.
    import quarlo.runtime.prediction.contracts as contracts
    from quarlo.runtime.prediction.errors import PredictionValidationError
    cls = getattr(contracts, name)
    params = list(inspect.signature(cls).parameters)
    assert params == list(cls.__match_args__)
    required = [p for p in inspect.signature(cls).parameters.values() if p.default is p.empty]
    with pytest.raises(PredictionValidationError):  # the check still guards every other construction
        cls(*([None] * len(required)))


# Entries each class has its own of (the others are shared by every class of a base).
OWN = {"__module__", "__doc__", "_member_names_", "_member_map_", "_value2member_map_", "_unhashable_values_",
       "_unhashable_values_map_", "__dict__", "__weakref__"}


def functional_twin(cls):
    """The class the enum module's functional API makes for `cls`'s members, names and docstring."""
    items = [(name, member.value) for name, member in cls.__members__.items()]
    kw = {"module": cls.__module__, "qualname": cls.__qualname__}
    if cls.__bases__ == (str, enum.Enum):
        twin = enum.Enum(cls.__name__, items, type=str, **kw)
    else:
        (base,) = cls.__bases__
        twin = base(cls.__name__, items, **kw)
    if cls.__doc__ is not None:
        twin.__doc__ = cls.__doc__
    for key, value in vars(cls).items():  # what the module added after making the class (a _missing_)
        if key not in vars(twin):
            setattr(twin, key, value)
    return twin


@pytest.fixture(scope="module")
def package_enums():
    import quarlo
    found = {}
    for info in pkgutil.walk_packages(quarlo.__path__, "quarlo."):
        module = importlib.import_module(info.name)
        for value in vars(module).values():
            if isinstance(value, type) and issubclass(value, enum.Enum) and value.__module__.startswith("quarlo"):
                found[value.__module__ + "." + value.__qualname__] = value
    return found


def test_every_enum_class_is_the_one_the_functional_api_makes(package_enums):
    kinds = {cls.__bases__ for cls in package_enums.values()}
    assert {(enum.StrEnum,), (enum.Enum,), (enum.IntEnum,)} <= kinds and len(package_enums) > 50
    for qualified, cls in package_enums.items():
        twin = functional_twin(cls)
        if len(cls.__bases__) == 1:  # the enum module's own comparison (which a str mix-in's own
            assert enum._test_simple_enum(twin, cls) is None, qualified  # __dict__ entry fails)
        mine, theirs = dict(vars(cls)), dict(vars(twin))
        assert list(mine) == list(theirs), qualified
        for key, value in theirs.items():
            if isinstance(value, enum.Enum):
                assert mine[key] is cls[value.name], (qualified, key)
            elif key in OWN:
                assert type(mine[key]) is type(value), (qualified, key)
            elif isinstance(value, (staticmethod, classmethod)):  # a wrapper of its own on some versions
                assert type(mine[key]) is type(value) and mine[key].__func__ is value.__func__, (qualified, key)
                assert (mine[key] is value) == (theirs[key] is vars(functional_twin(cls))[key]), (qualified, key)
            else:
                assert mine[key] is value or mine[key] == value, (qualified, key)
        assert list(cls._value2member_map_) == list(twin._value2member_map_), qualified
        for name, member in cls.__members__.items():
            other = twin[name]
            assert list(vars(member)) == list(vars(other)), (qualified, name)
            assert {k: v for k, v in vars(member).items() if k != "__objclass__"} == \
                {k: v for k, v in vars(other).items() if k != "__objclass__"}, (qualified, name)
            assert member.__objclass__ is cls and cls(member.value) is cls[member.name]
            assert pickle.loads(pickle.dumps(member)) is member
            assert (repr(member), str(member), format(member)) == (repr(other), str(other), format(other))

