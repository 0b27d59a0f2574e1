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


# Standard-library modules that no module of the package needs to be imported: each loads with the
# first use that needs it. asyncio (with ssl, socket and subprocess) when a program first uses it,
# not because a module made an event for a record default it only shows in a signature; logging
# when the package first logs or a module's logger is read (ObservabilityLogger derives from
# logging.Logger: it is made on its first lookup); inspect, pathlib and typing's names of the service
# container on their first lookup; ast when a shown default may be a literal; uuid (with platform),
# ipaddress and datetime when a value of theirs is first made (a point namespace, the blocked shared
# address space, a timestamp default, a horizon); urllib.error (with tempfile) when the HTTP client's
# error family, which derives from its classes, is first looked up or raised.
UNLOADED = ["asyncio", "ssl", "logging", "inspect", "pathlib", "ast", "uuid", "platform", "ipaddress", "datetime",
            "urllib.error", "tempfile"]


@pytest.mark.parametrize("code", ["import quarlo\n", WALK], ids=["import quarlo", "every module"])
def test_importing_leaves_the_standard_library_it_needs_later_unloaded(code):
    loaded = child("import json, sys\n" + code + "print(json.dumps(sorted(sys.modules)))")
    assert "quarlo" in loaded and (code != WALK or any(m.startswith("quarlo.") for m in loaded))
    assert [m for m in UNLOADED if m in loaded] == []


# Module names bound on their first lookup, each with the object an eager module would have held.
LAZY_NAMES = [
    ("quarlo.core.container", "inspect", "importlib.import_module('inspect')"),
    ("quarlo.core.container", "logging", "importlib.import_module('logging')"),
    ("quarlo.core.container", "warnings", "importlib.import_module('warnings')"),
    ("quarlo.core.container", "Path", "importlib.import_module('pathlib').Path"),
    ("quarlo.core.container", "Any", "importlib.import_module('typing').Any"),
    ("quarlo.core.container", "cast", "importlib.import_module('typing').cast"),
    ("quarlo.core.container", "Callable", "importlib.import_module('collections.abc').Callable"),
    ("quarlo.tools.runtime", "logger", "importlib.import_module('logging').getLogger('quarlo.tools.runtime')"),
    ("quarlo.runtime.evaluation.evaluators.faithfulness", "logger",
     "importlib.import_module('logging').getLogger('quarlo.runtime.evaluation.evaluators.faithfulness')"),
    ("quarlo.infrastructure.web.ssrf", "_EXTRA_BLOCKED_V4",
     "[importlib.import_module('ipaddress').ip_network('100.64.0.0/10')]"),
    ("quarlo.runtime.prediction.runtime", "_NON_DURABLE_MAX_HORIZON",
     "importlib.import_module('datetime').timedelta(hours=24)"),
    # Expressions compiled on their first lookup: a pattern compares equal by its text and flags.
    ("quarlo.runtime.agent.loops.react", "_ACTION_INPUT_RE",
     "importlib.import_module('re').compile(r'(?m)^[ \\t]*Action Input:[ \\t]*(.+)', importlib.import_module('re').S)"),
    ("quarlo.config.honesty", "_PLACEHOLDER", "importlib.import_module('re').compile(r'\\$\\{[^}]+\\}')"),
]


@pytest.mark.parametrize("module, name, expected", LAZY_NAMES, ids=[f"{m}.{n}" for m, n, _ in LAZY_NAMES])
def test_a_name_taken_on_first_lookup_is_listed_before_and_kept_after(module, name, expected):
    out = child(
        "import importlib, json, pickle\n"
        f"m = importlib.import_module({module!r})\n"
        f"before = [{name!r} in vars(m), {name!r} in dir(m)]\n"
        f"value = getattr(m, {name!r})\n"
        f"expected = {expected}\n"
        f"print(json.dumps(before + [value is expected or value == expected, vars(m)[{name!r}] is value,\n"
        f"                           getattr(m, {name!r}) is value]))\n")
    assert out == [False, True, True, True, True]


def test_a_lazy_logger_patched_by_a_test_is_restored_and_a_missing_name_raises_as_before():
    from unittest import mock
    import logging
    import quarlo.tools.runtime as runtime
    with mock.patch.object(runtime, "logger") as patched:
        assert runtime.logger is patched
    assert runtime.logger is logging.getLogger("quarlo.tools.runtime")
    with pytest.raises(AttributeError) as caught:
        runtime.no_such_name
    assert str(caught.value) == "module 'quarlo.tools.runtime' has no attribute 'no_such_name'"
    assert caught.value.name == "no_such_name" and caught.value.obj is runtime


def test_a_class_made_on_first_lookup_is_one_class_that_pickles_by_reference():
    out = child(
        "import json, pickle, sys, inspect\n"
        "import quarlo.observability.logging.enhanced as enhanced\n"
        "before = ['logging' in sys.modules, 'ObservabilityLogger' in dir(enhanced)]\n"
        "cls = enhanced.ObservabilityLogger\n"
        "import logging\n"
        "namespace = {}\n"
        "exec('from quarlo.observability.logging.enhanced import *', namespace)\n"
        "print(json.dumps(before + [issubclass(cls, logging.Logger), namespace['ObservabilityLogger'] is cls,\n"
        "                           pickle.loads(pickle.dumps(cls)) is cls, str(inspect.signature(cls)),\n"
        "                           cls.__module__, cls.__qualname__]))\n")
    assert out == [False, True, True, True, True, "(name, level=0)", "quarlo.observability.logging.enhanced",
                   "ObservabilityLogger"]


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



HTTP_FAMILY = ["HTTPClientError", "HTTPConnectionError", "HTTPError", "HTTPTimeoutError"]


@pytest.mark.parametrize("first", ["lookup", "raise"])
def test_the_http_error_family_is_one_set_of_classes_however_it_is_first_reached(first):
    # Reached first through the web fetcher's alias of the status error (which makes its root on the
    # way), or through an error the C++ client raises before any lookup.
    reach = ("status = fetcher.HTTPStatusError\n" if first == "lookup" else
             "import asyncio, socket\n"
             "from quarlo.providers.openai_compat import OpenAICompatibleProvider\n"
             "s = socket.socket(); s.bind(('127.0.0.1', 0)); port = s.getsockname()[1]; s.close()\n"
             "try:\n"
             "    asyncio.run(OpenAICompatibleProvider('k', base_url=f'http://127.0.0.1:{port}/v1').complete('x'))\n"
             "except Exception as e:\n"
             "    raised = type(e)\n"
             "assert raised is http.HTTPConnectionError, raised\n"
             "status = fetcher.HTTPStatusError\n")
    out = child(
        "import json, pickle, sys\n"
        "import quarlo.http as http\n"
        "import quarlo.infrastructure.web.fetcher as fetcher\n"
        "before = ['urllib.error' in sys.modules, 'HTTPError' in dir(http), 'HTTPStatusError' in dir(fetcher)]\n"
        + reach +
        "import urllib.error\n"
        "ns = {}\n"
        "exec('from quarlo.http import *', ns)\n"
        "star = {}\n"
        "exec('from quarlo.infrastructure.web.fetcher import *', star)\n"
        "print(json.dumps(before + [\n"
        "    status is http.HTTPError, fetcher.HTTPError is http.HTTPClientError, star['HTTPStatusError'] is status,\n"
        "    [c.__name__ for c in status.__bases__], issubclass(status, urllib.error.HTTPError),\n"
        "    issubclass(http.HTTPTimeoutError, TimeoutError), issubclass(http.HTTPConnectionError, urllib.error.URLError),\n"
        "    sorted(k for k in ns if not k.startswith('__')), all(ns[k] is getattr(http, k) for k in ns if k[0] != '_'),\n"
        "    all(pickle.loads(pickle.dumps(getattr(http, k))) is getattr(http, k) for k in ns if k[0] != '_')]))\n")
    assert out == [False, True, True, True, True, True, ["HTTPClientError", "HTTPError"], True, True, True,
                   HTTP_FAMILY, True, True]


@pytest.mark.parametrize("package", ["quarlo", "quarlo.memory", "quarlo.runtime.knowledge"])
def test_dir_lists_the_child_modules_without_importing_them(package):
    out = child(
        "import importlib, json, pkgutil, sys\n"
        f"p = importlib.import_module({package!r})\n"
        "loaded = set(sys.modules)\n"
        "listed = dir(p)\n"
        "children = [m.name.rpartition('.')[2] for m in pkgutil.iter_modules(p.__path__)]\n"
        "print(json.dumps(dict(listed=listed, children=children, new=sorted(set(sys.modules) - loaded))))")
    public = [name for name in out["children"] if not name.startswith("_")]
    assert public and [name for name in public if name not in out["listed"]] == []
    assert out["new"] == []
    assert len(out["listed"]) == len(set(out["listed"]))
    if package == "quarlo":
        assert {"memory", "runtime", "tools", "agents", "mcp"} <= set(out["listed"])
