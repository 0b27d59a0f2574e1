"""Whether the package calls a user's object through its own methods.

A user hands the package an object in place of a built-in one, made in one of several forms: a
subclass of the built-in class that overrides some of its operations (and calls `super()`), with the
built-in's signatures or as a pass-through of `(*args, **kwargs)`; a plain subclass whose instance has
an operation set on it; the built-in class itself with a method patched onto it
(`unittest.mock.patch.object(BuiltinClass, "method", fake)`), or a subclass of such a patched class;
one built-in instance patched the same way; a copy (copy.copy) of a recording subclass's instance, as a
user hands over a copy of the object they configured; and a duck-typed collaborator that has only the
interface's operations, derived from the interface's base class or from nothing at all. Whatever the
package asks of the stand-in, it must ask of each form's replacement too: a shortcut that reaches the
built-in's own code, or an optional operation the object merely inherits, would skip the user's code.

`recording_subclass(base, methods, calls)` makes a subclass of `base` whose every method named in
`methods` records its name in `calls` and calls `super()` (`catch_all=True`: each written as
`(self, *args, **kwargs)`; `recording_class(base, *methods)` the same, each instance recording in its
own `calls` list); `recording_standin(inner, methods, calls)` makes an object with only those methods
(and the read-only `attributes` it is given, and the `helpers` of the interface's base class a path
reaches), each recording its name and forwarding to `inner`. The recording methods keep each method's
kind (a coroutine function stays one, an async generator stays one, a plain method stays plain) and,
but for the catch-all form, its signature, so code that inspects them finds what it finds on the
built-in class.

`walk(make, builtin, methods, drive)` drives the same path over a built-in instance, over a recording
subclass's instance and over a recording stand-in around a built-in instance (`forms=FORMS` adds the
other forms), and gives the results and the records of calls (`Walk`). `Walk.missed()` lists the
operations the stand-ins received more often than a form's replacements did.

`discover()` finds the classes the walk must cover: the classes of the package's public modules that
implement one of its interfaces (an abstract base class users implement, derived from or registered
with), and the classes the package's public callables take as an argument (as their stubs say).
"""
import ast
import collections
import contextlib
import copy
import dataclasses
import enum
import functools
import importlib
import inspect
import itertools
import pathlib
import re
import warnings
from typing import Any, Callable
from unittest import mock

_serial = itertools.count()


class Calls:
    """The operation names received, in order."""

    def __init__(self):
        self.names = []

    def add(self, name):
        self.names.append(name)

    def counts(self):
        return collections.Counter(self.names)

    def __repr__(self):
        return f"Calls({dict(self.counts())})"


@dataclasses.dataclass(frozen=True)
class Raised:
    """What a drive that raised gave: the error's class name and its text, compared as results are."""

    kind: str
    message: str

    def __repr__(self):
        return f"Raised({self.kind}: {self.message})"


def _signature(fn):
    try:
        return inspect.signature(fn)
    except (TypeError, ValueError):
        return None


def _unwrapped(cls, name):
    """The attribute `name` as the class holds it (a staticmethod or classmethod object kept as such)."""
    for klass in cls.__mro__:
        if name in vars(klass):
            return vars(klass)[name]
    raise AttributeError(f"{cls.__name__} has no operation {name!r}")


def _wrap(name, record, target, template, catch_all=False, bound=False):
    """A function calling `record(self)`, then `target(self)(*args, **kwargs)`, of the same kind as
    `template` (the built-in's function) and, unless `catch_all`, with its signature. `bound`: a
    function set on an instance, called without `self` (`record` and `target` then get None)."""
    if inspect.isasyncgenfunction(template):

        async def method(self, *args, **kwargs):
            record(self)
            async for item in target(self)(*args, **kwargs):
                yield item

    elif inspect.iscoroutinefunction(template):

        async def method(self, *args, **kwargs):
            record(self)
            return await target(self)(*args, **kwargs)

    else:

        def method(self, *args, **kwargs):
            record(self)
            return target(self)(*args, **kwargs)

    fn = _bound(method, template) if bound else method
    fn.__name__ = name
    fn.__qualname__ = name
    signature = _signature(template)
    if signature is not None and not catch_all:
        fn.__signature__ = signature
    return fn


def _bound(method, template):
    """`method` called without `self`, as a function of the template's own kind."""
    if inspect.isasyncgenfunction(template):

        async def fn(*args, **kwargs):
            async for item in method(None, *args, **kwargs):
                yield item

    elif inspect.iscoroutinefunction(template):

        async def fn(*args, **kwargs):
            return await method(None, *args, **kwargs)

    else:

        def fn(*args, **kwargs):
            return method(None, *args, **kwargs)

    return fn


def _template(cls, name):
    held = _unwrapped(cls, name)
    if isinstance(held, property):
        raise TypeError(f"{cls.__name__}.{name} is a property: name it among the attributes, not the operations")
    return getattr(cls, name)


def recording_subclass(base, methods, calls, name=None, catch_all=False):
    """A subclass of `base` overriding each of `methods` with a wrapper that records the call in
    `calls` and calls `super()` (written as `(self, *args, **kwargs)` when `catch_all`). It defines
    no __init__: it is built as `base` is."""
    cls = type(name or f"Recording{base.__name__}", (base,), {"__module__": __name__})
    for method in methods:
        template = _template(base, method)
        target = functools.partial(lambda m, self: getattr(super(cls, self), m), method)
        setattr(cls, method, _wrap(method, lambda self, m=method: calls.add(m), target, template, catch_all))
    return cls


def recording_class(base, *methods):
    """A subclass of `base` overriding each of `methods` with a wrapper that appends the method's
    name to the instance's own `calls` list and calls `super()`. An instance records once its
    `calls` is set to a list (the class's None records nothing)."""
    cls = type(f"Recording{base.__name__}", (base,), {"__module__": __name__, "calls": None})

    def record(self, name):
        if self.calls is not None:
            self.calls.append(name)

    for method in methods:
        template = _template(base, method)
        target = functools.partial(lambda m, self: getattr(super(cls, self), m), method)
        setattr(cls, method, _wrap(method, functools.partial(lambda m, self: record(self, m), method), target, template))
    return cls


def recording_standin(inner, methods, calls, base=object, attributes=(), name=None, helpers=()):
    """An object with only `methods` (each recording the call in `calls`, then calling `inner`'s) and
    the read-only `attributes` (read from `inner`, not recorded). `base` is the interface it claims,
    for a path that checks the kind of its collaborator (object for a plain duck-typed one).
    `helpers` are (name, cls) pairs: the attribute `name` of class `cls`, which the path reaches on
    its collaborator and only that class supplies, copied into the stand-in's class as a user's
    duck-typed class would have to hold it (a class given alone is one the stand-in's class is
    registered with, for a path that chooses how to speak to it by isinstance)."""
    namespace = {"__module__": __name__, "__init__": lambda self, inner: setattr(self, "_inner", inner)}
    for attribute in attributes:
        namespace[attribute] = property(functools.partial(lambda a, self: getattr(self._inner, a), attribute))
    registered = []
    for helper in helpers:
        if isinstance(helper, type):
            registered.append(helper)
            continue
        helper_name, owner = helper
        namespace[helper_name] = _unwrapped(owner, helper_name)
    for method in methods:
        template = _template(type(inner), method)
        target = functools.partial(lambda m, self: getattr(self._inner, m), method)
        namespace[method] = _wrap(method, lambda self, m=method: calls.add(m), target, template)
    cls = type(name or f"StandIn{type(inner).__name__}", (base,), namespace)
    for abc in registered:
        abc.register(cls)
    return cls(inner)


def plain_subclass(base):
    """A subclass of `base` that changes nothing (its instances have a __dict__ where base's may not)."""
    return type(f"Plain{base.__name__}{next(_serial)}", (base,), {"__module__": __name__})


def set_on_instance(obj, methods, calls):
    """Sets on `obj` itself, for each of `methods`, a function that records the call and calls the
    method its class gives it, with that method's signature and kind: `obj.method = logged` as a user
    writes it. Returns obj."""
    for method in methods:
        original = getattr(obj, method)
        template = _template(type(obj), method)
        fn = _wrap(method, lambda self, m=method: calls.add(m), lambda self, o=original: o, template, bound=True)
        fn.__signature__ = _signature(original)
        object.__setattr__(obj, method, fn)
    return obj


@contextlib.contextmanager
def patched_class(cls, methods, calls):
    """`unittest.mock.patch.object(cls, method, recording)` for each of `methods`: each replacement
    records the call and calls the method the class held before, with its signature and kind."""
    with contextlib.ExitStack() as stack:
        for method in methods:
            template = _template(cls, method)
            original = template
            fn = _wrap(method, lambda self, m=method: calls.add(m),
                       lambda self, o=original: functools.partial(o, self), template)
            stack.enter_context(mock.patch.object(cls, method, fn))
        yield


# What the refusal of a copy must say: what cannot be copied.
COPY_REFUSAL = re.compile(r"cannot pickle '[\w.]+' object")

# What the refusal of a patch on one instance must say: to patch the class, or to subclass it.
INSTANCE_PATCH_ADVICE = re.compile(r"(patch|replace)\w* (it )?on the class|subclass", re.IGNORECASE)


@contextlib.contextmanager
def patched_instance(obj, methods, calls):
    """`unittest.mock.patch.object(obj, method, recording)` for each of `methods` on one instance:
    each replacement records the call and calls the bound method obj had before. Yields None when
    the patches took, or the AttributeError the first one raised."""
    with contextlib.ExitStack() as stack:
        for method in methods:
            original = getattr(obj, method)
            template = _template(type(obj), method)
            fn = _wrap(method, lambda self, m=method: calls.add(m), lambda self, o=original: o, template, bound=True)
            fn.__signature__ = _signature(original)
            try:
                stack.enter_context(mock.patch.object(obj, method, fn))
            except AttributeError as refused:
                yield refused
                return
        yield None


# The forms a row is driven in, beside the built-in itself and the stand-in that derives from the
# interface's base class (the reference of what the path asks for).
FORMS = ("subclass", "catch-all", "duck", "instance", "class-patch", "patched-subclass", "instance-patch", "copy")
CLASSIC = ("subclass",)


@dataclasses.dataclass
class Walk:
    """One path driven over the built-in, a recording stand-in and each form's replacement."""

    builtin: Any
    subclass: Any
    standin: Any
    subclass_calls: Calls
    standin_calls: Calls
    forms: dict = dataclasses.field(default_factory=dict)  # form: (result, Calls)
    refused: dict = dataclasses.field(default_factory=dict)  # form: the error a patch or a copy met
    helpers: tuple = ()  # what the duck-typed stand-in had to be given

    def expected(self):
        """Each operation the stand-ins received, the most either got."""
        counts = self.standin_calls.counts()
        duck = self.forms.get("duck")
        if duck is not None:
            counts = counts | duck[1].counts()
        return counts

    def missed(self, form="subclass"):
        """{operation: (form's count, stand-in count)} for every operation the stand-ins received
        more often than the form's replacements."""
        calls = self.subclass_calls if form == "subclass" else self.forms[form][1]
        got = calls.counts()
        return {op: (got[op], n) for op, n in self.expected().items() if got[op] < n}


async def _result(drive, obj):
    try:
        return await drive(obj)
    except Exception as e:  # the forms are compared by what the user meets, an error included
        return Raised(type(e).__name__, str(e))


async def walk(make: Callable[[type], Any], builtin: type, methods, drive, *, base=object, attributes=(),
               forms=CLASSIC, helpers=()) -> Walk:
    """Drives `drive(obj)` (a coroutine function; its result, plain data) over `make(builtin)`, over
    `make(recording subclass)` and over a recording stand-in around `make(builtin)`, and over each
    other form named in `forms` (see FORMS). `make` is called once per run, so each run starts from a
    fresh object. `helpers` are what the duck-typed stand-in ("duck", derived from nothing) is given
    of the interface's base class (see recording_standin). A drive that raises gives Raised."""
    builtin_result = await drive(make(builtin))
    sub_calls, stand_calls = Calls(), Calls()
    sub = recording_subclass(builtin, methods, sub_calls, name=f"Recording{builtin.__name__}{next(_serial)}")
    subclass_result = await _result(drive, make(sub))
    standin = recording_standin(make(builtin), methods, stand_calls, base=base, attributes=attributes)
    standin_result = await _result(drive, standin)
    w = Walk(builtin_result, subclass_result, standin_result, sub_calls, stand_calls, helpers=tuple(helpers))
    for form in forms:
        if form == "subclass":
            continue
        calls = Calls()
        if form == "catch-all":
            cls = recording_subclass(builtin, methods, calls, name=f"PassThrough{builtin.__name__}{next(_serial)}",
                                     catch_all=True)
            result = await _result(drive, make(cls))
        elif form == "duck":
            duck = recording_standin(make(builtin), methods, calls, attributes=attributes, helpers=helpers,
                                     name=f"Duck{builtin.__name__}")
            result = await _result(drive, duck)
        elif form == "instance":
            result = await _result(drive, set_on_instance(make(plain_subclass(builtin)), methods, calls))
        elif form == "class-patch":
            with patched_class(builtin, methods, calls):
                result = await _result(drive, make(builtin))
        elif form == "patched-subclass":
            plain = plain_subclass(builtin)
            with patched_class(builtin, methods, calls):
                result = await _result(drive, make(plain))
        elif form == "instance-patch":
            obj = make(builtin)
            with patched_instance(obj, methods, calls) as refused:
                if refused is not None:
                    w.refused[form] = refused
                    continue
                result = await _result(drive, obj)
        elif form == "copy":
            # The copy must work as the object it was made from, or be refused at once (an object
            # whose state is live, a connection or a store, refuses copies).
            cls = recording_subclass(builtin, methods, calls, name=f"Copied{builtin.__name__}{next(_serial)}")
            try:
                copied = copy.copy(make(cls))
            except TypeError as refused:
                w.refused[form] = refused
                continue
            result = await _result(drive, copied)
        else:
            raise ValueError(f"no such form {form!r}; the forms are {FORMS}")
        w.forms[form] = (result, calls)
    return w


def verdict(w, expect=None):
    """The walk's verdict: the path reached the object, every form's replacement gave the built-in's
    result, and every operation the stand-ins received reached each form's replacements as often. A
    patch of one instance may be refused instead, with an AttributeError that tells the user to patch
    the class or subclass it; a copy, with a TypeError naming what cannot be copied. `expect` holds, for a form whose result is not the built-in's by rule,
    a check of what it gave instead."""
    expect = expect or {}
    assert w.standin_calls.names, "the path never reached the object: the row drives nothing"
    assert w.standin == w.builtin, "the stand-in changed the result"
    assert w.subclass == w.builtin, "the recording subclass changed the result"
    failures = []
    for form, (result, calls) in w.forms.items():
        if form in expect:
            problem = expect[form](result)
            if problem:
                failures.append(f"{form}: {problem}")
            continue
        if result != w.builtin:
            failures.append(f"{form}: the result differs: {result!r}"
                            + (f" (the duck-typed stand-in was given {w.helpers})" if form == "duck" else ""))
            continue
        if form != "duck" and w.missed(form):
            failures.append(f"{form}: operations its replacements missed, as (received, expected): {w.missed(form)}; "
                            f"they got {dict(calls.counts())}")
    for form, refused in w.refused.items():
        if form == "copy":
            if not COPY_REFUSAL.match(str(refused)):
                failures.append(f"copy: the copy was refused without naming what cannot be copied: {refused}")
            continue
        if not INSTANCE_PATCH_ADVICE.search(str(refused)):
            failures.append(f"{form}: patching one instance was refused without saying to patch the class or "
                            f"subclass it: {refused}")
    missed = w.missed()
    if missed:
        failures.append(f"subclass: operations its overrides missed, as (received, expected): {missed}; "
                        f"they got {dict(w.subclass_calls.counts())}")
    assert not failures, "\n".join(failures)



WALKED = {}  # class: the test that walks it


def walks(*classes):
    """Marks a test as the walk of `classes` (what discover() finds is checked against these)."""

    def mark(test):
        for cls in classes:
            WALKED.setdefault(cls, []).append(f"{test.__module__}.{test.__name__}")
        return test

    return mark


# ---- which classes the walk must cover ------------------------------------------------------------

_ROOT = pathlib.Path(__file__).resolve().parents[2]


def public_modules():
    """The package's modules (from its one table of modules) whose dotted names have no private part;
    the test doubles of quarlo.testing left out."""
    table = (_ROOT / "src" / "quarlo" / "modules.inc").read_text(encoding="utf-8")
    names = re.findall(r'QO_(?:MODULE|PACKAGE)\("([^"]+)"', table)
    return [n for n in names if not any(p.startswith("_") for p in n.split(".")) and not n.startswith("quarlo.testing")]


def _classes_of(module):
    for name, obj in vars(module).items():
        if isinstance(obj, type) and obj.__module__ == module.__name__ and not name.startswith("_"):
            yield obj


def is_interface(cls):
    """An abstract base class a user implements: one with abstract members."""
    return bool(getattr(cls, "__abstractmethods__", None)) and not getattr(cls, "_is_protocol", False)


def is_data(cls):
    """A record, an enum, an error or a configuration model: the package reads its fields, it calls no
    operation of it."""
    return (issubclass(cls, (enum.Enum, BaseException, str, bytes, int, float, tuple)) or hasattr(cls, "__match_args__")
            or hasattr(cls, "model_fields") or hasattr(cls, "model_dump") or hasattr(cls, "__dataclass_fields__"))


def _stub_parameter_classes():
    """Dotted names of the package's classes that a public callable of a stub takes as an argument."""
    stubs = _ROOT / "stubs"
    found = set()
    for path in stubs.rglob("*.pyi"):
        tree = ast.parse(path.read_text(encoding="utf-8"))
        module = ".".join(path.relative_to(stubs).with_suffix("").parts).removesuffix(".__init__")
        known = {}
        for node in ast.walk(tree):
            if isinstance(node, ast.ImportFrom) and node.module:
                for alias in node.names:
                    known[alias.asname or alias.name] = f"{node.module}.{alias.name}"
            elif isinstance(node, ast.ClassDef):
                known.setdefault(node.name, f"{module}.{node.name}")
        for node in ast.walk(tree):
            if not isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
                continue
            if node.name.startswith("_") and node.name != "__init__":
                continue
            arguments = node.args.posonlyargs + node.args.args + node.args.kwonlyargs
            for annotation in (a.annotation for a in arguments if a.annotation is not None):
                words = [n.id for n in ast.walk(annotation) if isinstance(n, ast.Name)]
                words += [w for n in ast.walk(annotation) if isinstance(n, ast.Constant) and isinstance(n.value, str)
                          for w in re.findall(r"[A-Za-z_]\w*", n.value)]
                found.update(known[w] for w in words if w in known and known[w].startswith("quarlo."))
    return found


def _area(cls):
    """The part of the package a class belongs to: quarlo.<area>, or quarlo.runtime.<area>."""
    parts = cls.__module__.split(".")
    return ".".join(parts[:3] if len(parts) > 2 and parts[1] == "runtime" else parts[:2])


def _members(interface):
    if getattr(interface, "_is_protocol", False):
        return set(getattr(interface, "__protocol_attrs__", None)
                   or [n for n in vars(interface) if not n.startswith("_")])
    return set(interface.__abstractmethods__)


def _shaped_like(cls, interface):
    """Whether `cls` has every member of `interface`, one of them an operation other than `name`."""
    members = _members(interface)
    if not members or not all(hasattr(cls, n) for n in members):
        return False
    return any(n != "name" and callable(getattr(cls, n)) and not isinstance(inspect.getattr_static(cls, n), property)
               for n in members)


def discover():
    """{class: why it is found} for every class the walk must cover: a concrete class of a public
    module that implements an interface of the package ("implements <Interface>"), that has the shape
    of an interface or protocol of its own area without deriving from it ("shaped like <Interface>"),
    or that a public callable takes as an argument ("taken by a public callable"). Records, enums,
    errors and configuration models are left out: the package reads their fields."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # a deprecated module warns when imported
        classes = [c for m in public_modules() for c in _classes_of(importlib.import_module(m))]
    interfaces = [c for c in classes if is_interface(c)]
    found = {}
    for cls in classes:
        if is_interface(cls) or is_data(cls) or inspect.isabstract(cls):
            continue
        implemented = [i for i in interfaces if i is not cls and issubclass(cls, i)]
        # the nearest: an interface no other implemented one derives from
        nearest = [i for i in implemented if not any(j is not i and issubclass(j, i) for j in implemented)]
        if nearest:
            found[cls] = "implements " + ", ".join(sorted(f"{i.__module__}.{i.__qualname__}" for i in nearest))
    # A class shaped like an interface or protocol of its own area, without deriving from it (the
    # package's duck-typed families: evaluators, analyzers, loaders, strategies).
    protocols = [c for c in classes if getattr(c, "_is_protocol", False)]
    for cls in classes:
        if cls in found or is_interface(cls) or is_data(cls) or inspect.isabstract(cls):
            continue
        if getattr(cls, "_is_protocol", False):
            continue
        shaped = [i for i in interfaces + protocols if _area(i) == _area(cls) and _shaped_like(cls, i)]
        if shaped:
            found[cls] = "shaped like " + ", ".join(sorted(f"{i.__module__}.{i.__qualname__}" for i in shaped))
    for dotted in sorted(_stub_parameter_classes()):
        module, _, name = dotted.rpartition(".")
        try:
            cls = getattr(importlib.import_module(module), name)
        except (ImportError, AttributeError):
            continue
        if not isinstance(cls, type) or cls in found or is_data(cls) or is_interface(cls) or inspect.isabstract(cls):
            continue
        if getattr(cls, "_is_protocol", False) or any(p.startswith("_") for p in cls.__module__.split(".")):
            continue
        found[cls] = "taken by a public callable"
    return found


def dotted(cls):
    return f"{cls.__module__}.{cls.__qualname__}"
