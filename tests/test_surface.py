"""The package's Python surface as users and their tools see it.

Every public callable of every module: inspect.signature reads it, it agrees with the stub
(parameter names, kinds, which have defaults, async or not), and a call with a missing or an
unknown argument raises Python's own TypeError text, the text a Python function with the same
signature raises.
"""
import ast
import datetime
import enum
import importlib
import inspect
import pathlib
import pkgutil
import re
import types
import typing

import pytest

import quarlo

STUBS = pathlib.Path(__file__).resolve().parent.parent / "stubs"


def _modules():
    names = ["quarlo"]
    for info in pkgutil.walk_packages(quarlo.__path__, "quarlo."):
        if not any(part.startswith("_") for part in info.name.split(".")):
            names.append(info.name)
    return names


MODULES = _modules()


def _public(module):
    names = getattr(module, "__all__", None)
    if names is not None:
        return list(names)
    # Without __all__, as for Python modules: the names the module defines, not those it imports.
    out = []
    for name, obj in vars(module).items():
        if name.startswith("_") or inspect.ismodule(obj):
            continue
        owner = getattr(obj, "__module__", module.__name__)
        if callable(obj) and isinstance(owner, str) and owner != module.__name__:
            continue
        out.append(name)
    return out


def _members(cls):
    """The public callables a class defines itself (its constructor included)."""
    for name, raw in vars(cls).items():
        if name.startswith("_") and name != "__init__":
            continue
        if isinstance(raw, property) or not callable(getattr(cls, name, None)):
            continue
        if isinstance(raw, type):
            continue
        if name == "__init__" and getattr(raw, "__name__", "") in ("_no_init", "_no_init_or_replace_init"):
            continue  # typing.Protocol's placeholder constructor: a protocol has none of its own
        yield name, getattr(cls, name)


def _callables():
    seen = set()
    for module_name in MODULES:
        module = importlib.import_module(module_name)
        for name in _public(module):
            obj = getattr(module, name)
            if inspect.ismodule(obj) or not callable(obj) or id(obj) in seen:
                continue
            seen.add(id(obj))
            yield f"{module_name}.{name}", obj, None
            if inspect.isclass(obj) and obj.__module__.startswith("quarlo"):
                for member, fn in _members(obj):
                    if id(fn) not in seen:
                        seen.add(id(fn))
                        yield f"{module_name}.{name}.{member}", fn, obj


CALLABLES = list(_callables())
IDS = [c[0] for c in CALLABLES]


def _python_has_no_signature(obj):
    """Exception classes that keep BaseException's constructor have none in Python either."""
    if not (inspect.isclass(obj) and issubclass(obj, BaseException)):
        return False
    return all("__init__" not in vars(k) or k.__module__ == "builtins" for k in obj.__mro__)


def _is_type_alias(obj):
    """A parameterised generic such as dict[str, X]: a type alias, with no signature in Python either."""
    return isinstance(obj, (types.GenericAlias, type(typing.List[int])))


@pytest.mark.parametrize("qualified, obj, owner", CALLABLES, ids=IDS)
def test_signature_is_readable(qualified, obj, owner):
    if _python_has_no_signature(obj):
        pytest.skip("Python gives no signature for an exception class with BaseException's constructor")
    if _is_type_alias(obj):
        pytest.skip("a type alias has no signature in Python either")
    inspect.signature(obj)


def test_no_default_shows_as_ellipsis():
    # A default a text signature cannot write as a literal is shown as itself (an enumeration
    # member), as a stand-in with its repr, or as <factory> when each instance makes its own.
    shown = []
    for qualified, obj, owner in CALLABLES:
        if _python_has_no_signature(obj) or _is_type_alias(obj):
            continue
        try:
            sig = inspect.signature(obj)
        except ValueError:
            continue  # test_signature_is_readable reports it
        shown += [f"{qualified}({p.name})" for p in sig.parameters.values() if p.default is Ellipsis]
    assert shown == []


def test_defaults_show_their_values_and_fresh_ones_a_factory_marker():
    import pydoc

    from quarlo.core.di.providers import Dependency
    from quarlo.observability.tracing.context import TraceContext
    from quarlo.organization import AgentDescriptor, AgentStatus, DelegationResult, DelegationStatus
    from quarlo.plugins.registration import Registrar
    from quarlo.runtime.prediction import Evidence, PredictionErrorKind
    from quarlo.tools import ToolDescriptor

    status = inspect.signature(AgentDescriptor).parameters["status"].default
    assert status is AgentStatus.ACTIVE
    assert inspect.signature(AgentDescriptor.__init__).parameters["status"].default is AgentStatus.ACTIVE
    assert inspect.signature(DelegationResult).parameters["status"].default is DelegationStatus.PENDING
    assert inspect.signature(Evidence.__init__).parameters["error_kind"].default is PredictionErrorKind.UNKNOWN
    assert inspect.signature(Registrar.service).parameters["lifetime"].default == "singleton"
    # Made afresh per instance: one marker, shown as dataclasses show theirs.
    marker = inspect.signature(quarlo.Config).parameters["tools"].default
    assert repr(marker) == "<factory>"
    assert inspect.signature(ToolDescriptor).parameters["created_at"].default is marker
    # A fresh text that differs each time (a timestamp) is no value the class had once at import.
    from quarlo.events.base import Event
    from quarlo.memory.entry import MemoryEntry
    assert inspect.signature(Event).parameters["timestamp"].default is marker
    assert inspect.signature(MemoryEntry).parameters["timestamp"].default is marker
    # A shared default no text signature can name shows its repr.
    assert repr(inspect.signature(Dependency).parameters["instance_of"].default) == "<class 'object'>"
    assert "kind=<SpanKind.INTERNAL: 'internal'>" in str(inspect.signature(TraceContext.start_span))
    text = pydoc.render_doc(AgentDescriptor, renderer=pydoc.plaintext)
    assert "Ellipsis" not in text and text.count("status=<AgentStatus.ACTIVE: 'active'>") == 2


# ---------------------------------------------------------------------------------------------
# Python's own argument errors


def _reference(sig, qualname, is_async):
    """A Python function with the parameters of `sig` whose code is named `qualname`."""
    parts = []
    star = False
    kinds = [p.kind for p in sig.parameters.values()]
    for i, p in enumerate(sig.parameters.values()):
        if p.kind is p.KEYWORD_ONLY and not star:
            parts.append("*")
            star = True
        if p.kind is p.VAR_POSITIONAL:
            parts.append("*" + p.name)
            star = True
        elif p.kind is p.VAR_KEYWORD:
            parts.append("**" + p.name)
        else:
            parts.append(p.name + ("=None" if p.default is not p.empty else ""))
        if p.kind is p.POSITIONAL_ONLY and (i + 1 == len(kinds) or kinds[i + 1] is not p.POSITIONAL_ONLY):
            parts.append("/")
    ns = {}
    exec(("async def" if is_async else "def") + " f(" + ", ".join(parts) + "): pass", ns)
    f = ns["f"]
    name = qualname.rpartition(".")[2]
    f.__code__ = f.__code__.replace(co_name=name, co_qualname=qualname)
    f.__name__, f.__qualname__ = name, qualname
    return f


def _error_of(fn, *args, **kwargs):
    try:
        result = fn(*args, **kwargs)
    except TypeError as e:
        return str(e)
    if inspect.iscoroutine(result):
        result.close()
    return None


def _argument_cases():
    for qualified, obj, owner in CALLABLES:
        if _python_has_no_signature(obj) or inspect.isabstract(obj):
            continue
        if owner is not None and qualified.endswith(".__init__"):
            continue  # the constructor is checked through its class
        try:
            sig = inspect.signature(obj)
        except ValueError:
            continue  # test_signature_is_readable reports it
        if inspect.isclass(obj):
            if issubclass(obj, enum.Enum):
                continue  # Python's own EnumType.__call__
            maker = next((k for k in obj.__mro__ if "__init__" in vars(k) or "__new__" in vars(k)), object)
            if maker is object or maker.__module__ == "builtins":
                continue  # object's or BaseException's constructor: Python's own texts
            qualname = maker.__qualname__ + (".__init__" if "__init__" in vars(maker) else ".__new__")
        else:
            qualname = getattr(obj, "__qualname__", None)
            if qualname is None:
                continue
            if inspect.isbuiltin(obj) or qualname.startswith("PyCapsule."):
                # a builtin's __qualname__ names the type of its __self__; Python names the function
                qualname = (owner.__qualname__ + "." if owner is not None else "") + qualified.rpartition(".")[2]
        if owner is not None and inspect.ismethoddescriptor(obj) and inspect.isbuiltin(getattr(obj, "__get__", None)) is False and type(obj).__name__ == "method_descriptor":
            continue  # a C method descriptor: "unbound method ... needs an argument" comes first, as in CPython
        params = list(sig.parameters.values())
        if any(p.kind is p.VAR_KEYWORD for p in params):
            continue
        yield pytest.param(obj, sig, qualname, id=qualified)



ARGUMENT_CASES = list(_argument_cases())


def _required(sig):
    return [p for p in sig.parameters.values() if p.default is p.empty and p.kind is not p.VAR_POSITIONAL]


# A call with an argument missing exists only for callables that require one.
MISSING_CASES = [case for case in ARGUMENT_CASES if _required(case.values[1])]



def test_no_signature_shows_a_clock_reading_as_a_default():
    # A default made afresh from the clock is <factory>, even when two makings at bind time fall in one
    # clock tick and compare equal.
    stamp = re.compile(r"\d{4}-\d\d-\d\d[T ]\d\d:\d\d")
    shown = []
    for name in MODULES:
        module = importlib.import_module(name)
        for attr, obj in list(vars(module).items()):
            if not isinstance(obj, type) or obj.__module__ != name:
                continue
            try:
                parameters = inspect.signature(obj).parameters.values()
            except (TypeError, ValueError):
                continue
            for p in parameters:
                d = p.default
                if isinstance(d, datetime.date) or (isinstance(d, str) and stamp.match(d)):
                    shown.append(f"{name}.{attr}({p.name}={d!r})")
    assert not shown

@pytest.mark.parametrize("obj, sig, qualname", ARGUMENT_CASES)
def test_unknown_keyword_is_pythons_type_error(obj, sig, qualname):
    if inspect.isclass(obj) and hasattr(obj, "model_validate"):
        pytest.skip("configuration records refuse unknown fields with their ValidationError, as pydantic models do")
    is_async = inspect.iscoroutinefunction(obj)
    ref = _reference(sig, qualname, is_async)
    want = _error_of(ref, __surface_unknown__=1)
    assert want is not None
    got = _error_of(obj, __surface_unknown__=1)
    assert got == want


@pytest.mark.parametrize("obj, sig, qualname", MISSING_CASES)
def test_missing_argument_is_pythons_type_error(obj, sig, qualname):
    if inspect.isclass(obj) and hasattr(obj, "model_validate"):
        pytest.skip("configuration records refuse a missing field with their ValidationError, as pydantic models do")
    ref = _reference(sig, qualname, inspect.iscoroutinefunction(obj))
    want = _error_of(ref)
    got = _error_of(obj)
    assert got == want


# ---------------------------------------------------------------------------------------------
# Agreement with the stubs


def _stub_tree(module_name):
    parts = module_name.split(".")
    base = STUBS.joinpath(*parts)
    for path in (base / "__init__.pyi", base.with_suffix(".pyi")):
        if path.exists():
            return ast.parse(path.read_text())
    return None


def _stub_defs(body):
    defs = {}
    for node in body:
        if isinstance(node, ast.Assign):
            defs.update((t.id, "alias") for t in node.targets if isinstance(t, ast.Name))
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name) and node.value is not None:
            defs[node.target.id] = "alias"
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            if any(isinstance(d, ast.Name) and d.id == "overload" for d in getattr(node, "decorator_list", [])):
                defs[node.name] = "overload"
            else:
                defs[node.name] = node
    return defs


def _stub_names(tree):
    names = set()
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, ast.Assign):
            names.update(t.id for t in node.targets if isinstance(t, ast.Name))
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names.add(node.target.id)
        elif isinstance(node, ast.ImportFrom):
            names.update(a.asname or a.name for a in node.names)
    return names


def _stub_for(obj):
    """The stub node defining `obj` (found by its __module__ and __qualname__)."""
    tree = _stub_tree(obj.__module__)
    if tree is None:
        return None
    node = None
    body = tree.body
    for part in obj.__qualname__.split("."):
        defs = _stub_defs(body)
        node = defs.get(part)
        if node is None or isinstance(node, str):
            return node
        body = getattr(node, "body", [])
    return node


def _stub_params(fn):
    a = fn.args
    out = []
    positional = a.posonlyargs + a.args
    defaults = [None] * (len(positional) - len(a.defaults)) + list(a.defaults)
    for i, (arg, default) in enumerate(zip(positional, defaults)):
        kind = "positional_only" if i < len(a.posonlyargs) or arg.arg.startswith("__") else "positional"
        out.append((arg.arg.lstrip("_") if arg.arg.startswith("__") else arg.arg, kind, default is not None))
    if a.vararg:
        out.append(("*", "var_positional", False))
    for arg, default in zip(a.kwonlyargs, a.kw_defaults):
        out.append((arg.arg, "keyword_only", default is not None))
    if a.kwarg:
        out.append(("**", "var_keyword", False))
    return out


_KINDS = {
    inspect.Parameter.POSITIONAL_ONLY: "positional_only",
    inspect.Parameter.POSITIONAL_OR_KEYWORD: "positional",
    inspect.Parameter.VAR_POSITIONAL: "var_positional",
    inspect.Parameter.KEYWORD_ONLY: "keyword_only",
    inspect.Parameter.VAR_KEYWORD: "var_keyword",
}


def _var_name(name, kind):
    # The names of *args and **kwargs are not part of the call interface.
    return {"var_positional": "*", "var_keyword": "**"}.get(kind, name)


def _runtime_params(sig):
    return [(_var_name(p.name, _KINDS[p.kind]), _KINDS[p.kind], p.default is not p.empty)
            for p in sig.parameters.values()]


def _normalise(params, drop_first):
    if drop_first and params:
        params = params[1:]
    return params


def _stub_cases():
    for qualified, obj, owner in CALLABLES:
        yield pytest.param(obj, owner, qualified.rpartition(".")[2], id=qualified)


def test_no_module_keeps_a_name_its_bind_function_had_in_scope():
    # While a module binds, its namespace holds its own name as __module__ too (what the bridge
    # names the module of the functions and classes it makes by); none is left behind.
    names = ["quarlo"] + [info.name for info in pkgutil.walk_packages(quarlo.__path__, "quarlo.")]
    left = [n for n in names if "__module__" in vars(importlib.import_module(n))]
    assert left == []
    assert quarlo.core.types.__dict__["Message"].__module__ == "quarlo.core.types"


@pytest.mark.parametrize("module_name", MODULES)
def test_every_public_name_is_in_the_stub(module_name):
    module = importlib.import_module(module_name)
    tree = _stub_tree(module_name)
    assert tree is not None, f"no stub for {module_name}"
    missing = sorted(set(_public(module)) - _stub_names(tree))
    assert missing == []


@pytest.mark.parametrize("obj, owner, name", list(_stub_cases()))
def test_signature_matches_the_stub(obj, owner, name):
    if not str(getattr(owner or obj, "__module__", "")).startswith("quarlo"):
        pytest.skip("a re-exported name from outside the package (a typing alias)")
    if _python_has_no_signature(obj):
        pytest.skip("no runtime signature to compare")
    if owner is not None:
        fake = type("M", (), {})
        fake.__module__, fake.__qualname__ = owner.__module__, owner.__qualname__ + "." + name
        node = _stub_for(fake)
    elif inspect.isbuiltin(obj):
        fake = type("M", (), {})
        fake.__module__, fake.__qualname__ = obj.__module__, obj.__name__  # a builtin's own qualname names PyCapsule
        node = _stub_for(fake)
    else:
        node = _stub_for(obj)
    assert node is not None, "not in the stubs"
    if node in ("overload", "alias"):
        return  # overloads and type aliases: nothing single to compare
    if isinstance(node, ast.ClassDef):
        assert inspect.isclass(obj)
        init = _stub_defs(node.body).get("__init__")
        if init is None or isinstance(init, str):
            return
        stub = _normalise(_stub_params(init), drop_first=True)
        runtime = _runtime_params(inspect.signature(obj))
        assert runtime == stub
        return
    assert isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef))
    is_static = owner is not None and isinstance(inspect.getattr_static(owner, name), staticmethod)
    is_classmethod = owner is not None and isinstance(inspect.getattr_static(owner, name), classmethod)
    stub = _stub_params(node)
    runtime = _runtime_params(inspect.signature(obj))
    if owner is not None and not is_static:
        stub = _normalise(stub, drop_first=True)
        runtime = _normalise(runtime, drop_first=not is_classmethod)
    assert runtime == stub
    assert inspect.iscoroutinefunction(obj) == isinstance(node, ast.AsyncFunctionDef)


# ---------------------------------------------------------------------------------------------
# Field types: what a record's constructor enforces agrees with what its stub declares


_TYPING_ALIASES = {"List": "list", "Dict": "dict", "Tuple": "tuple", "Set": "set", "FrozenSet": "frozenset",
                   "Type": "type"}


def _type(annotation):
    """A comparable form of a type written as text or as a stub's annotation node: a name, a
    generic (name, arguments) or a union (a frozenset of members). Dotted names keep their last
    part, the way a stub names an imported class."""
    node = ast.parse(annotation, mode="eval").body if isinstance(annotation, str) else annotation
    if isinstance(node, ast.Constant) and isinstance(node.value, str):
        return _type(node.value)
    if isinstance(node, ast.Constant) and node.value is None:
        return "None"
    if isinstance(node, ast.Name):
        return _TYPING_ALIASES.get(node.id, node.id)
    if isinstance(node, ast.Attribute):
        return _TYPING_ALIASES.get(node.attr, node.attr)
    if isinstance(node, ast.BinOp) and isinstance(node.op, ast.BitOr):
        return _union([_type(node.left), _type(node.right)])
    if isinstance(node, ast.Subscript):
        base = _type(node.value)
        items = node.slice.elts if isinstance(node.slice, ast.Tuple) else [node.slice]
        args = [_type(i) for i in items]
        if base == "Optional":
            return _union(args + ["None"])
        if base == "Union":
            return _union(args)
        return (base, tuple(args))
    return ast.unparse(node)


def _union(members):
    flat = set()
    for m in members:
        flat.update(m if isinstance(m, frozenset) else [m])
    return frozenset(flat)


def _agrees(runtime, stub):
    """Whether the stub's type is the runtime's: `Any` in the stub, or `object` in the runtime,
    claims nothing; a runtime type without arguments (the constructor checks `dict`, not its
    entries) agrees with any arguments the stub gives it."""
    if stub == "Any" or runtime == "object":
        return True
    if isinstance(runtime, frozenset) or isinstance(stub, frozenset):
        r = runtime if isinstance(runtime, frozenset) else frozenset([runtime])
        s = stub if isinstance(stub, frozenset) else frozenset([stub])
        return (all(any(_agrees(a, b) for b in s) for a in r) and
                all(any(_agrees(a, b) for a in r) for b in s))
    r_base, r_args = runtime if isinstance(runtime, tuple) else (runtime, None)
    s_base, s_args = stub if isinstance(stub, tuple) else (stub, None)
    if r_base != s_base:
        return False
    if r_args is None or s_args is None:
        return r_args is None
    return len(r_args) == len(s_args) and all(_agrees(a, b) for a, b in zip(r_args, s_args))


@pytest.mark.parametrize("runtime, stub, agree", [
    ("str", "str", True),
    ("dict", "dict[str, Any]", True),
    ("List[float]", "list[float]", True),
    ("Optional[str]", "str | None", True),
    ("Optional[str]", "Optional[str]", True),
    ("quarlo.swarm.types.models.Task", "Task", True),
    ("quarlo.swarm.types.models.Task", "Optional[Task]", False),
    ("quarlo.swarm.types.models.Task", "dict[str, Any]", False),
    ("dict", "Task", False),
    ("str", "str | None", False),
    ("List[float]", "list[int]", False),
    ("List[float]", "list", False),
    ("float", "Any", True),
])
def test_field_type_comparison(runtime, stub, agree):
    assert _agrees(_type(runtime), _type(stub)) is agree


def _enforced_field_types(cls):
    """The field types a record's constructor enforces, as text: the record kit's, or the field table
    of a configuration record."""
    if "__field_types__" in vars(cls):
        return cls.__field_types__()
    return {name: info.annotation for name, info in vars(cls)["model_fields"].items()}


def _records():
    seen = set()
    for module_name in MODULES:
        module = importlib.import_module(module_name)
        for name in _public(module):
            obj = getattr(module, name, None)
            if (inspect.isclass(obj) and id(obj) not in seen and obj.__module__.startswith("quarlo")
                    and ("__field_types__" in vars(obj) or isinstance(vars(obj).get("model_fields"), dict))):
                seen.add(id(obj))
                yield pytest.param(obj, id=f"{obj.__module__}.{obj.__qualname__}")


RECORDS = list(_records())


def test_the_record_kit_publishes_the_types_its_constructors_enforce():
    from quarlo.observability.metrics.base import Metric
    from quarlo.observability.tracing.span import Span
    from quarlo.swarm.types.models import CollaborationRequest

    assert len(RECORDS) > 100
    assert Metric.__field_types__() == {"name": "str", "value": "float", "unit": "Optional[str]",
                                        "description": "Optional[str]"}
    with pytest.raises(TypeError, match="Metric.value must be float"):
        Metric(name="m", value="high", timestamp=None, labels={})
    # Fields that hold any Python object, or an enumeration member of no named class, claim no type.
    assert "task" not in CollaborationRequest.__field_types__()
    assert Span.__field_types__()["token_input"] == "Optional[int]" and "kind" not in Span.__field_types__()


@pytest.mark.parametrize("cls", RECORDS)
def test_record_field_types_match_the_stub(cls):
    node = _stub_for(cls)
    assert isinstance(node, ast.ClassDef), "not in the stubs"
    declared = {n.target.id: n.annotation for n in node.body
                if isinstance(n, ast.AnnAssign) and isinstance(n.target, ast.Name)}
    wrong = {field: (runtime, ast.unparse(declared[field]))
             for field, runtime in _enforced_field_types(cls).items()
             if field in declared and not _agrees(_type(runtime), _type(declared[field]))}
    assert wrong == {}
