"""Whether the package calls a user's object through its own methods.

A user hands the package two kinds of object in place of a built-in one: a subclass of the built-in
class that overrides some of its operations (and calls `super()`), and a duck-typed collaborator
that has only the interface's operations. Whatever the package asks of the stand-in, it must ask of
the subclass's overrides too: a shortcut that reaches the built-in's own code, or an optional
operation the subclass merely inherits, would skip the user's code.

`recording_subclass(base, methods, calls)` makes a subclass of `base` whose every method named in
`methods` records its name in `calls` and calls `super()` (`recording_class(base, *methods)` the same,
each instance recording in its own `calls` list); `recording_standin(inner, methods,
calls)` makes an object with only those methods (and the read-only `attributes` it is given), each
recording its name and forwarding to `inner`. Both keep each method's kind (a coroutine function
stays one, an async generator stays one, a plain method stays plain) and its signature, so code that
inspects them finds what it finds on the built-in class.

`walk(make, builtin, methods, drive)` drives the same path three times, over a built-in instance,
over a recording subclass's instance and over a recording stand-in around a built-in instance, and
gives the three results and the two records of calls (`Walk`). `Walk.missed()` lists the operations
the stand-in received more often than the subclass's overrides did.
"""
import collections
import dataclasses
import functools
import inspect
import itertools
from typing import Any, Callable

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


def _wrap(name, record, target, template):
    """A function calling `record(self)`, then `target(self)(*args, **kwargs)`, of the same kind as
    `template` (the built-in's function) and with its signature."""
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

    method.__name__ = name
    method.__qualname__ = name
    signature = _signature(template)
    if signature is not None:
        method.__signature__ = signature
    return method


def _template(cls, name):
    held = _unwrapped(cls, name)
    if isinstance(held, property):
        raise TypeError(f"{cls.__name__}.{name} is a property: name it among the attributes, not the operations")
    return getattr(cls, name)


def recording_subclass(base, methods, calls, name=None):
    """A subclass of `base` overriding each of `methods` with a wrapper that records the call in
    `calls` and calls `super()`. It defines no __init__: it is built as `base` is."""
    cls = type(name or f"Recording{base.__name__}", (base,), {"__module__": __name__})
    for method in methods:
        template = _template(base, method)
        target = functools.partial(lambda m, self: getattr(super(cls, self), m), method)
        setattr(cls, method, _wrap(method, lambda self, m=method: calls.add(m), target, template))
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


def recording_standin(inner, methods, calls, base=object, attributes=(), name=None):
    """An object with only `methods` (each recording the call in `calls`, then calling `inner`'s) and
    the read-only `attributes` (read from `inner`, not recorded). `base` is the interface it claims,
    for a path that checks the kind of its collaborator (object for a plain duck-typed one)."""
    namespace = {"__module__": __name__, "__init__": lambda self, inner: setattr(self, "_inner", inner)}
    for attribute in attributes:
        namespace[attribute] = property(functools.partial(lambda a, self: getattr(self._inner, a), attribute))
    for method in methods:
        template = _template(type(inner), method)
        target = functools.partial(lambda m, self: getattr(self._inner, m), method)
        namespace[method] = _wrap(method, lambda self, m=method: calls.add(m), target, template)
    cls = type(name or f"StandIn{type(inner).__name__}", (base,), namespace)
    return cls(inner)


@dataclasses.dataclass
class Walk:
    """One path driven over the built-in, a recording subclass and a recording stand-in."""

    builtin: Any
    subclass: Any
    standin: Any
    subclass_calls: Calls
    standin_calls: Calls

    def missed(self):
        """{operation: (subclass count, stand-in count)} for every operation the stand-in received
        more often than the subclass's override."""
        sub, stand = self.subclass_calls.counts(), self.standin_calls.counts()
        return {op: (sub[op], n) for op, n in stand.items() if sub[op] < n}


async def walk(make: Callable[[type], Any], builtin: type, methods, drive, *, base=object, attributes=()) -> Walk:
    """Drives `drive(obj)` (a coroutine function; its result, plain data) over `make(builtin)`, over
    `make(recording subclass)` and over a recording stand-in around `make(builtin)`. `make` is
    called once per run, so each run starts from a fresh object."""
    builtin_result = await drive(make(builtin))
    sub_calls, stand_calls = Calls(), Calls()
    sub = recording_subclass(builtin, methods, sub_calls, name=f"Recording{builtin.__name__}{next(_serial)}")
    subclass_result = await drive(make(sub))
    standin = recording_standin(make(builtin), methods, stand_calls, base=base, attributes=attributes)
    standin_result = await drive(standin)
    return Walk(builtin_result, subclass_result, standin_result, sub_calls, stand_calls)
