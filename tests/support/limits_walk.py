"""Finds the public parameters of the package that take a time or a count bound, and calls each with
one value in its place, the other required parameters filled in.

Discovery reads what users read: `inspect.signature` for the names and the type stubs
(stubs/quarlo/**.pyi) for the declared types, so a new parameter is walked without editing a list.

- `time_parameters()`: every parameter of a class's constructor, a module function or a public method
  whose name says it is a time (a time-out, a delay, an interval, a time-to-live, a deadline, a
  horizon, a back-off, seconds or milliseconds), declared as a number (or undeclared), or as a record
  of times standing in the time's place (`timeout: TimeoutPolicy`), where a number is no value.
- `count_parameters()`: every parameter of a constructor, a module function or a public method
  declared as an int whose name says it bounds a count (retries, attempts, visits, sizes, limits,
  maxima, top k).
- `budget_parameters()`: every parameter of a constructor or a module function declared as a number
  whose name says it is a budget (of tokens or of cost).
- `number_parameters()`: every parameter of a public class's constructor that the stubs declare a
  plain int or float (None aside), whatever its name; found from the stubs' classes, so that a class
  a module makes on first use is walked too.
- `method_number_parameters()`: the same for every public method of those classes.
- `field_number_parameters()`: every int or float field of a request record (a record some public
  method's parameter is declared as in the stubs), each driven through that method: the record is
  made with the field at the value and handed to the method, the other parameters filled in.

- `reading_parameters(skip)`: every constructor, function and method parameter of the walks above, in
  the modules outside `skip`, that takes a count, a size, a time, a rate or a score and is read by a
  bound constructor or method (records of the record kit and configuration records aside), each driven
  with `WRONG_KINDS`, the values that are no number of anything.

- `config_keys()`: every number a configuration holds (see "configuration keys" below), each a
  `ConfigKey` whose `start(value, directory)` starts an Engine on a configuration holding it.

`EDGES` are the values each is driven with: the ends of a 64-bit count and past them, -1, 0, NaN and
infinity.

Each is a `Param` naming its owner (module.Class, module.function, module.Class.method), the
parameter, the stub's annotation and how to call the owner. `Param.call(value)` makes the call
(awaiting what it returns, cut after a few seconds by a watchdog thread, so that a limit that spins
its loop still ends the call) and returns the `Outcome`: the error raised, or the value returned and
the object made.
"""
from __future__ import annotations

import ast
import asyncio
import inspect
import math
import os
import re
import threading
from dataclasses import dataclass, field
from typing import Any, Callable

import package_walk

STUBS = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "stubs")

TIME_NAME = re.compile(r"(^|_)(timeout|timeouts|delay|delays|interval|ttl|deadline|horizon|seconds|ms|backoff|"
                       r"wait|waits|days|age)(_|$)")
COUNT_NAME = re.compile(r"^(max_\w+|\w+_limit|limit|\w*size|top_k|top_n|k|n|\w*retries|\w*attempts|\w*visits|"
                        r"capacity|\w*_threshold)$")
BUDGET_NAME = re.compile(r"^(max_cost\w*|\w*budget\w*)$")
# A parameter that says how long something took, or how long it is expected to take: a reported value,
# never waited on or compared with the clock.
MEASURED = re.compile(r"(^|_)(latency_ms|duration_ms|duration_seconds|duration|elapsed_ms|first_token_ms)$|_time_ms$|"
                      r"^estimated_")

# How a required parameter is filled when a call is made, by name, else by its declared type.
FILL_BY_NAME: dict[str, Callable[[], Any]] = {
    "url": lambda: "http://127.0.0.1:9/",
    "api_key": lambda: "k",
    "created_at": lambda: 0.0,
    "strategy_names": lambda: ["keyword"],
    "steps": lambda: [],
    "coro_factory": lambda: _completes,
}


async def _completes():
    """An operation that completes at once, for the factories a call awaits."""
    return None


_FILL_BY_TYPE = {"str": lambda: "x", "bool": lambda: False, "int": lambda: 1, "float": lambda: 1.0, "list": list,
                 "Sequence": list, "dict": dict, "Mapping": dict}


# How a required parameter is filled by the package class it is declared as.
_FILL_BY_CLASS: dict[str, Callable[[], Any]] = {"TenantContext": lambda: _tenant_context()}


def _fill_by_type(annotation: str | None) -> Any:
    text = annotation or ""
    if "None" in text or "Optional" in text:
        return None
    if text.strip() in _FILL_BY_CLASS:
        return _FILL_BY_CLASS[text.strip()]()
    make = _FILL_BY_TYPE.get(re.split(r"[\[| ]", text.strip())[0])
    return make() if make is not None else None


def _numeric(annotation: str | None) -> bool:
    """Whether a declared type admits a number (or nothing is declared)."""
    if annotation is None:
        return True
    words = set(re.findall(r"[A-Za-z_]+", annotation))
    return bool(words & {"float", "int", "Any", "object", "Number", "SupportsFloat"})


def _time_record(annotation: str | None) -> bool:
    """Whether a declared type is one class of the package's own (a record of times, say), not a
    number, a text, a flag or a date."""
    return annotation is not None and re.fullmatch(r"[A-Z]\w*", annotation.strip()) is not None


def _int_only(annotation: str | None) -> bool:
    if annotation is None:
        return False
    words = set(re.findall(r"[A-Za-z_]+", annotation)) - {"None", "Optional"}
    return words == {"int"}


# ---- the stubs: declared types of parameters ----

_stub_cache: dict[str, dict[str, dict[str, str]]] = {}


def _stub_path(module: str) -> str | None:
    parts = module.split(".")
    base = os.path.join(STUBS, *parts)
    for path in (base + ".pyi", os.path.join(base, "__init__.pyi")):
        if os.path.exists(path):
            return path
    return None


def _stub_annotations(module: str) -> dict[str, dict[str, str]]:
    """{"Class.__init__" / "Class.method" / "function": {parameter: annotation text}} of a module's stub."""
    if module in _stub_cache:
        return _stub_cache[module]
    table: dict[str, dict[str, str]] = {}
    path = _stub_path(module)
    if path is not None:
        with open(path, encoding="utf-8") as f:
            tree = ast.parse(f.read())

        def params(fn):
            args = fn.args
            return {a.arg: ast.unparse(a.annotation) for a in args.posonlyargs + args.args + args.kwonlyargs
                    if a.annotation is not None}

        for node in tree.body:
            if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
                table[node.name] = params(node)
            elif isinstance(node, ast.ClassDef):
                fields = {}
                for item in node.body:
                    if isinstance(item, (ast.FunctionDef, ast.AsyncFunctionDef)):
                        table[node.name + "." + item.name] = params(item)
                    elif isinstance(item, ast.AnnAssign) and isinstance(item.target, ast.Name):
                        fields[item.target.id] = ast.unparse(item.annotation)
                # A record's fields declare the types of its constructor's parameters.
                table.setdefault(node.name + ".__init__", {})
                for name, annotation in fields.items():
                    table[node.name + ".__init__"].setdefault(name, annotation)
    _stub_cache[module] = table
    return table


# ---- calls ----

WATCHDOG_SECONDS = 5.0


@dataclass
class Outcome:
    error: BaseException | None = None
    value: Any = None
    made: Any = None  # the instance a constructor made
    cut: bool = False  # the awaited call outlasted the watchdog


def _await(awaitable) -> Outcome:
    loop = asyncio.new_event_loop()
    task = loop.create_task(_awaited(awaitable))
    # A timer on the walked loop could be the one a bad limit keeps from firing: the cut comes from a
    # thread, which a spinning loop still serves.
    timer = threading.Timer(WATCHDOG_SECONDS, lambda: loop.call_soon_threadsafe(task.cancel))
    timer.start()
    try:
        return Outcome(value=loop.run_until_complete(task))
    except asyncio.CancelledError:
        return Outcome(cut=True)
    except BaseException as error:  # noqa: B036 - every kind is an outcome to judge
        return Outcome(error=error)
    finally:
        timer.cancel()
        loop.close()


async def _awaited(awaitable):
    return await awaitable


def _concrete(cls):
    """cls itself, or for an abstract class a subclass defining its abstract methods."""
    missing = getattr(cls, "__abstractmethods__", ())
    if not missing:
        return cls
    return type("Concrete" + cls.__name__, (cls,), {name: (lambda self, *a, **k: None) for name in missing})


def memory_runtime(backend=None, strategy=None):
    """A MemoryRuntime searching a store (in memory unless given) that holds three linked records of
    the walk's tenant ("a" -> "b" -> "c", each "alpha ..."), so that a search finds them, reranks them and
    widens along their links."""
    import datetime

    from quarlo.memory import MemoryRuntime
    from quarlo.memory.backend import InMemoryBackend
    from quarlo.memory.graph import MemoryGraph
    from quarlo.memory.pipeline import PipelineRegistry
    from quarlo.memory.pipeline.search import SearchPipeline
    from quarlo.memory.record import MemoryRecord
    from quarlo.memory.repositories import MemoryReadRepository
    from quarlo.memory.types import MemoryType

    backend = InMemoryBackend() if backend is None else backend
    graph = MemoryGraph()
    now = datetime.datetime.now().replace(microsecond=0)

    async def fill():
        for name, links in (("a", ["b"]), ("b", ["c"]), ("c", [])):
            record = MemoryRecord(id=name, content="alpha memory " + name, memory_type=MemoryType.FACT, tenant="walk",
                                  version=1, metadata={}, created_at=now, updated_at=now, user_id="walker",
                                  related_to=links, embedding=[1.0, 0.5])
            await backend.put(record)
            await graph.store_record_relationships(record)

    asyncio.run(fill())
    read = MemoryReadRepository(backend)
    registry = PipelineRegistry()
    search = SearchPipeline(read, strategy=strategy, graph=graph)
    registry.register(search.name, search)
    return MemoryRuntime(registry, read)


def _tenant_context():
    from quarlo.memory.tenant import TenantContext

    return TenantContext("walk", user_id="walker")


# The fields a request record needs, beyond its required ones, for the operation it goes to to read
# its numbers: a search with text finds the records of `memory_runtime()`.
RECORD_FIELDS: dict[str, dict[str, Callable[[], Any]]] = {
    "MemorySearchQuery": {"text": lambda: "alpha"},
}


def reported_failure(value) -> BaseException | None:
    """The failure an operation answers as data (a result whose `success` is False, with its `error`
    text), as an error to judge like a raised one; None for anything else."""
    if getattr(value, "success", None) is False and isinstance(getattr(value, "error", None), str):
        return RuntimeError(value.error)
    return None


class StandInSearch:
    """A search backend answering no hits at once: the walk never reaches a search service."""

    async def search(self, query, max_results=5):
        return []


def web_search_tool():
    from quarlo.tools.builtin.web_search import WebSearchTool

    return WebSearchTool(search_backend=StandInSearch())


class StandInSearchClient:
    """A web search client answering no hits at once, in place of the one that asks the search service."""

    def text(self, query, **options):
        return []


def duckduckgo_search():
    from quarlo.infrastructure.web.duckduckgo import DuckDuckGoSearch

    search = DuckDuckGoSearch()
    search._search_client = StandInSearchClient()
    return search


# Classes whose methods read their numbers only once their collaborators are real (or stand in for a
# service the walk must not reach), by qualified name.
MAKERS: dict[str, Callable[[], Any]] = {
    "quarlo.memory.runtime.MemoryRuntime": memory_runtime,
    "quarlo.tools.builtin.web_search.WebSearchTool": web_search_tool,
    "quarlo.infrastructure.web.duckduckgo.DuckDuckGoSearch": duckduckgo_search,
}


def make_instance(cls):
    """An instance of cls made with no arguments, or with its required ones filled; None when neither works."""
    maker = MAKERS.get(cls.__module__ + "." + cls.__qualname__)
    if maker is not None:
        return maker()
    cls = _concrete(cls)
    try:
        return cls()
    except Exception:
        pass
    try:
        args, kwargs = _fill(inspect.signature(cls), _stub_annotations(cls.__module__).get(cls.__name__ + ".__init__", {}))
        return cls(*args, **kwargs)
    except Exception:
        return None


def _fill(signature: inspect.Signature, annotations: dict[str, str], skip: str | None = None):
    args, kwargs = [], {}
    for p in signature.parameters.values():
        if p.name in ("self", "cls") or p.name == skip or p.default is not p.empty:
            continue
        if p.kind in (p.VAR_POSITIONAL, p.VAR_KEYWORD):
            continue
        value = FILL_BY_NAME[p.name]() if p.name in FILL_BY_NAME else _fill_by_type(annotations.get(p.name))
        (args.append(value) if p.kind == p.POSITIONAL_ONLY else kwargs.__setitem__(p.name, value))
    return args, kwargs


@dataclass
class Param:
    owner: str  # module.Class, module.function or module.Class.method
    name: str
    annotation: str | None
    target: Any  # the class, the function, or (class, method name)
    kind: str  # "constructor", "function" or "method"
    signature: inspect.Signature = field(repr=False, default=None)

    @property
    def id(self) -> str:
        return self.owner + ":" + self.name

    @property
    def listed(self) -> bool:
        """A list of times (a back-off schedule): it gets the value as its one entry."""
        return re.split(r"[\[| ]", (self.annotation or "").strip())[0] in ("list", "Sequence", "tuple")

    def call(self, value) -> Outcome:
        annotations = self._annotations()
        if self.kind == "method":
            cls, method = self.target
            instance = make_instance(cls)
            if instance is None:
                return Outcome(error=RuntimeError("walk: no instance of " + cls.__qualname__))
            fn = getattr(instance, method)
        else:
            fn = _concrete(self.target) if self.kind == "constructor" else self.target
        args, kwargs = _fill(self.signature, annotations, skip=self.name)
        kwargs[self.name] = [value] if self.listed else value
        try:
            result = fn(*args, **kwargs)
        except BaseException as error:  # noqa: B036
            return Outcome(error=error)
        if inspect.isawaitable(result):
            return _await(result)
        return Outcome(value=result, made=result if self.kind == "constructor" else None)

    def _annotations(self):
        table = _stub_annotations(self.target[0].__module__ if self.kind in ("method", "field")
                                  else self.target.__module__)
        return table.get(self._stub_key(), {})

    def _stub_key(self):
        if self.kind == "constructor":
            return self.target.__name__ + ".__init__"
        if self.kind in ("method", "field"):
            return self.target[0].__name__ + "." + self.target[1]
        return self.target.__name__


def _signature(obj):
    try:
        return inspect.signature(obj)
    except (TypeError, ValueError):
        return None


def _walk(pick: Callable[[str, str | None], bool], methods: bool) -> list[Param]:
    modules = package_walk.package_modules()
    found: list[Param] = []
    for obj in package_walk.package_classes(modules) + package_walk.package_functions(modules):
        module = obj.__module__
        if module.startswith("quarlo._bridge_testing") or obj.__name__.startswith("_"):
            continue
        stubs = _stub_annotations(module)
        owner = package_walk.qualname(obj)
        is_class = inspect.isclass(obj)
        kind = "constructor" if is_class else "function"
        signature = _signature(obj)
        if signature is not None:
            declared = stubs.get(obj.__name__ + ".__init__" if is_class else obj.__name__, {})
            for p in signature.parameters.values():
                if p.kind in (p.VAR_POSITIONAL, p.VAR_KEYWORD, p.POSITIONAL_ONLY):
                    continue
                if pick(p.name, declared.get(p.name)):
                    found.append(Param(owner, p.name, declared.get(p.name), obj, kind, signature))
        if not (methods and is_class):
            continue
        for name, raw in sorted(vars(obj).items()):
            if name.startswith("_") or not callable(raw) or inspect.isclass(raw):
                continue
            method = getattr(obj, name, None)
            signature = _signature(method)
            if signature is None:
                continue
            declared = stubs.get(obj.__name__ + "." + name, {})
            for p in signature.parameters.values():
                if p.name in ("self", "cls") or p.kind in (p.VAR_POSITIONAL, p.VAR_KEYWORD, p.POSITIONAL_ONLY):
                    continue
                if pick(p.name, declared.get(p.name)):
                    found.append(Param(owner + "." + name, p.name, declared.get(p.name), (obj, name), "method",
                                       inspect.signature(getattr(obj, name))))
    return found


def time_parameters() -> list[Param]:
    # A count of retries on time-outs is a count, walked with the counts.
    return _walk(lambda name, annotation: bool(TIME_NAME.search(name)) and not re.search(r"(retries|attempts)$", name)
                 and (_numeric(annotation) or _time_record(annotation)), methods=True)


def count_parameters() -> list[Param]:
    return _walk(lambda name, annotation: bool(COUNT_NAME.match(name)) and _int_only(annotation), methods=True)


def budget_parameters() -> list[Param]:
    """Every constructor or function parameter whose name says it is a budget (of tokens or of cost),
    declared as a number."""
    return _walk(lambda name, annotation: bool(BUDGET_NAME.match(name)) and _numeric(annotation), methods=False)


def _scalar_number(annotation: str | None) -> bool:
    """Whether a declared type is a plain int or float, or an optional one (a bool is no number here)."""
    words = set(re.findall(r"[A-Za-z_]+", annotation or "")) - {"None", "Optional", "Union"}
    return bool(words) and words <= {"int", "float"}


def _stub_modules() -> list[str]:
    """The modules the stubs describe, by name, in a fixed order."""
    names = []
    for root, dirs, files in os.walk(os.path.join(STUBS, "quarlo")):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(".pyi"):
                rel = os.path.relpath(os.path.join(root, name), STUBS)[:-len(".pyi")].split(os.sep)
                names.append(".".join(rel[:-1] if rel[-1] == "__init__" else rel))
    return names


def _stub_classes():
    """(module name, class name, class, stub table) of every public class the stubs declare, in a fixed
    order: imported by name, so that a class a module makes on first use is found too."""
    import importlib

    for module_name in _stub_modules():
        if module_name.startswith("quarlo._bridge_testing"):
            continue
        table = _stub_annotations(module_name)
        try:
            module = importlib.import_module(module_name)
        except ImportError:
            continue
        names = sorted({key.partition(".")[0] for key in table if "." in key})
        for cls_name in names:
            if cls_name.startswith("_"):
                continue
            cls = getattr(module, cls_name, None)
            if inspect.isclass(cls):
                yield module_name, cls_name, cls, table


def _number_params(signature: inspect.Signature, declared: dict[str, str]):
    for p in signature.parameters.values():
        if p.name in ("self", "cls") or p.name.startswith("_"):
            continue
        if p.kind in (p.VAR_POSITIONAL, p.VAR_KEYWORD, p.POSITIONAL_ONLY):
            continue
        if _scalar_number(declared.get(p.name)):
            yield p


def number_parameters() -> list[Param]:
    found: list[Param] = []
    seen: set[tuple[int, str]] = set()
    for module_name, cls_name, cls, table in _stub_classes():
        signature = _signature(cls)
        if signature is None:
            continue
        declared = table.get(cls_name + ".__init__", {})
        for p in _number_params(signature, declared):
            if (id(cls), p.name) in seen:
                continue
            seen.add((id(cls), p.name))
            found.append(Param(module_name + "." + cls_name, p.name, declared[p.name], cls, "constructor",
                               signature))
    return found


def _public_methods(cls_name: str, cls, table):
    """(method name, signature, declared types) of each public method the stub declares for the class."""
    for key, declared in table.items():
        owner, _, method = key.partition(".")
        if owner != cls_name or not method or method.startswith("_"):
            continue
        raw = inspect.getattr_static(cls, method, None)
        if raw is None or isinstance(raw, property) or inspect.isclass(raw):
            continue
        bound = getattr(cls, method, None)
        signature = _signature(bound) if callable(bound) else None
        if signature is not None:
            yield method, signature, declared


def method_number_parameters() -> list[Param]:
    found: list[Param] = []
    seen: set[tuple[int, str, str]] = set()
    for module_name, cls_name, cls, table in _stub_classes():
        for method, signature, declared in _public_methods(cls_name, cls, table):
            for p in _number_params(signature, declared):
                if (id(cls), method, p.name) in seen:
                    continue
                seen.add((id(cls), method, p.name))
                found.append(Param(module_name + "." + cls_name + "." + method, p.name, declared[p.name],
                                   (cls, method), "method", signature))
    return found


@dataclass
class FieldParam(Param):
    """A request record's field, driven through a method that takes the record: `target` is (class,
    method), `record` the record's class and `record_param` the method's parameter that takes it."""
    record: Any = None
    record_param: str = ""

    @property
    def id(self) -> str:
        return self.owner + ":" + self.record_param + "." + self.name

    def call(self, value) -> Outcome:
        record_signature = _signature(self.record)
        declared = _stub_annotations(self.record.__module__).get(self.record.__name__ + ".__init__", {})
        args, kwargs = _fill(record_signature, declared, skip=self.name)
        kwargs.update({name: make() for name, make in RECORD_FIELDS.get(self.record.__name__, {}).items()
                       if name != self.name})
        kwargs[self.name] = value
        try:
            record = self.record(*args, **kwargs)
        except BaseException as error:  # noqa: B036 - refused where it is made
            return Outcome(error=error)
        cls, method = self.target
        instance = make_instance(cls)
        if instance is None:
            return Outcome(error=RuntimeError("walk: no instance of " + cls.__qualname__))
        args, kwargs = _fill(self.signature, self._annotations(), skip=self.record_param)
        kwargs[self.record_param] = record
        try:
            result = getattr(instance, method)(*args, **kwargs)
        except BaseException as error:  # noqa: B036
            return Outcome(error=error)
        if inspect.isawaitable(result):
            return _await(result)
        return Outcome(value=result)


def _stub_imports(module: str) -> dict[str, str]:
    """{name: the module it comes from} for the names a module's stub imports or declares."""
    names: dict[str, str] = {}
    path = _stub_path(module)
    if path is None:
        return names
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read())
    package = module if path.endswith("__init__.pyi") else module.rpartition(".")[0]
    for node in tree.body:
        if isinstance(node, ast.ImportFrom):
            base = node.module or ""
            if node.level:
                parts = package.split(".")
                base = ".".join(parts[:len(parts) - node.level + 1] + ([base] if base else []))
            for alias in node.names:
                names[alias.asname or alias.name] = base
        elif isinstance(node, ast.ClassDef):
            names[node.name] = module
    return names


def _record_class(annotation: str | None, module: str):
    """The package class a parameter is declared as (alone or optional), resolved in the stub's names."""
    import importlib

    words = [w.strip() for w in (annotation or "").split("|") if w.strip() not in ("None", "")]
    if len(words) != 1 or re.fullmatch(r"[A-Z]\w*", words[0]) is None:
        return None
    home = _stub_imports(module).get(words[0])
    if home is None or not home.startswith("quarlo"):
        return None
    try:
        cls = getattr(importlib.import_module(home), words[0], None)
    except ImportError:
        return None
    return cls if inspect.isclass(cls) and not issubclass(cls, BaseException) else None


def field_number_parameters() -> list[FieldParam]:
    found: list[FieldParam] = []
    for module_name, cls_name, cls, table in _stub_classes():
        for method, signature, declared in _public_methods(cls_name, cls, table):
            for p in signature.parameters.values():
                if p.kind in (p.VAR_POSITIONAL, p.VAR_KEYWORD, p.POSITIONAL_ONLY) or p.name in ("self", "cls"):
                    continue
                record = _record_class(declared.get(p.name), module_name)
                if record is None:
                    continue
                record_signature = _signature(record)
                if record_signature is None:
                    continue
                fields = _stub_annotations(record.__module__).get(record.__name__ + ".__init__", {})
                for field_param in _number_params(record_signature, fields):
                    found.append(FieldParam(module_name + "." + cls_name + "." + method, field_param.name,
                                            fields[field_param.name], (cls, method), "field", signature,
                                            record=record, record_param=p.name))
    return found


EDGES = [(2**63 - 1, "2**63-1"), (2**64, "2**64"), (-1, "-1"), (0, "0"), (math.nan, "nan"), (math.inf, "inf")]


def is_time_record(param: Param) -> bool:
    return _time_record(param.annotation)


def held(made, param: Param):
    """The number the object made holds for the parameter (its attribute, or the attribute with a
    leading underscore), a listed parameter's one entry; None when it shows none."""
    for attribute in (param.name, "_" + param.name):
        try:
            value = getattr(made, attribute)
        except Exception:
            continue
        if param.listed and isinstance(value, (list, tuple)) and len(value) == 1:
            value = value[0]
        if isinstance(value, (int, float)) and not isinstance(value, bool):
            return value
    return None


def names_it(error: BaseException, param: Param) -> bool:
    return re.search(r"\b%s\b" % re.escape(param.name), str(error)) is not None


def is_measured(name: str) -> bool:
    return bool(MEASURED.search(name)) and not name.startswith("max_")


def is_error_class(param: Param) -> bool:
    return param.kind == "constructor" and issubclass(param.target, BaseException)


def is_report(param: Param) -> bool:
    """A record of what a run did (a result, a report): the counts it holds were made, not bounds."""
    return param.kind == "constructor" and param.target.__name__.endswith(("Result", "Report"))


def is_interface(param: Param) -> bool:
    """A method a subclass must define: its owner is abstract and leaves it so."""
    if param.kind not in ("method", "field"):
        return False
    cls, name = param.target
    return name in getattr(cls, "__abstractmethods__", ()) or getattr(getattr(cls, name), "__isabstractmethod__", False)


# ---- configuration keys ----
#
# `config_keys()`: every number a configuration can hold, found from what the package shows: the
# fields the configuration records declare (`model_fields`: int or float, within sections and
# within the entries of a section's mapping), and the keys of the option maps (memory.options,
# knowledge.options, prediction.options, swarm, an exporter's options), which a start names when it
# refuses a key nothing reads; of those, the keys declared a number by a reader's parameter or field
# in the stubs, or whose name says they are a count, a time or a floor. `ConfigKey.start(value, dir)`
# makes the configuration a user writes, with the key at the value, starts an Engine on it and builds
# the runtimes that read it, and answers the error raised (None when all of it went through).

# What a section needs besides the key for the key to be read: its stores in files under the walk's
# directory, and the OTLP export that reads the metric period.
def config_base(directory: str) -> dict[str, Any]:
    return {
        "memory": {"backend": "sqlite", "options": {"path": os.path.join(directory, "memory.db")}},
        "knowledge": {"options": {"graph_db_path": os.path.join(directory, "graph.db")}},
        "prediction": {"options": {"store": "sqlite", "store_path": os.path.join(directory, "predictions.db")}},
        "observability": {"exporters": {"otel": {"type": "otlp", "endpoint": "http://127.0.0.1:9"}}},
        "swarm": {"enabled": True},
    }


# The runtimes an engine builds from its configuration, each built once the engine has started.
READERS: list[Callable[[Any], Any]] = [
    lambda c: c.memory.runtime(),
    lambda c: c.knowledge_runtime(),
    lambda c: c.prediction_runtime(),
    lambda c: c.swarm.manager(),
    lambda c: c.swarm.coordinator(),
    lambda c: c.observability_collector(),
]

NUMBER_KEY_NAME = re.compile(r"(^|_)(min|max)(_|$)")
UNREAD_KEY = "walk_unread_key"


def _merge(base: dict, more: dict) -> dict:
    out = dict(base)
    for key, value in more.items():
        out[key] = _merge(out[key], value) if isinstance(value, dict) and isinstance(out.get(key), dict) else value
    return out


def _nested(path: tuple[str, ...], value) -> dict:
    for name in reversed(path):
        value = {name: value}
    return value


@dataclass
class ConfigKey:
    path: tuple[str, ...]  # ("memory", "options", "quota_max_records"); an entry of a mapping is "walk"
    needs: dict = field(default_factory=dict)  # the required fields of the entries on the way
    siblings: tuple[str, ...] = ()  # the other keys of its record or map

    @property
    def id(self) -> str:
        return ".".join(self.path)

    @property
    def name(self) -> str:
        return self.path[-1]

    def config(self, value, directory: str) -> dict:
        base = config_base(directory)
        return _merge(_merge({self.path[0]: base.get(self.path[0], {})}, self.needs), _nested(self.path, value))

    async def start(self, value, directory: str) -> tuple[BaseException | None, str]:
        return await start_config(self.config(value, directory))


async def start_config(raw: dict) -> tuple[BaseException | None, str]:
    """The error the configuration, the start or a build of a reader raised (None when none did),
    and the step that raised it: "config", "start" or "build"."""
    from quarlo.config.base import Config
    from quarlo.core.engine import Engine

    step = "config"
    try:
        config = Config(**raw)
        step = "start"
        engine = Engine(config)
        await engine.start()
    except BaseException as error:  # noqa: B036 - every kind is an outcome to judge
        return error, step
    try:
        for build in READERS:
            build(engine.container)
    except BaseException as error:  # noqa: B036
        return error, "build"
    finally:
        await engine.stop()
    return None, "build"


def _declared_number(annotation: str | None) -> bool:
    words = set(re.findall(r"[A-Za-z_]+", annotation or "")) - {"None", "Optional"}
    return bool(words) and words <= {"int", "float"}


_stub_numbers: set[str] | None = None


def _stub_number_names() -> set[str]:
    """The names that some parameter or field in the stubs declares an int or a float."""
    global _stub_numbers
    if _stub_numbers is None:
        _stub_numbers = set()
        for root, _, files in os.walk(os.path.join(STUBS, "quarlo")):
            for name in files:
                if not name.endswith(".pyi"):
                    continue
                with open(os.path.join(root, name), encoding="utf-8") as f:
                    tree = ast.parse(f.read())
                for node in ast.walk(tree):
                    if isinstance(node, ast.arg) and node.annotation is not None:
                        declared = (node.arg, ast.unparse(node.annotation))
                    elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
                        declared = (node.target.id, ast.unparse(node.annotation))
                    else:
                        continue
                    if _declared_number(declared[1]):
                        _stub_numbers.add(declared[0])
    return _stub_numbers


def _option_key_is_number(name: str) -> bool:
    return (name in _stub_number_names() or bool(COUNT_NAME.match(name)) or bool(TIME_NAME.search(name))
            or bool(NUMBER_KEY_NAME.search(name)))


def _read_keys(path: tuple[str, ...], needs: dict, directory: str) -> list[str]:
    """The keys the package says it reads in the option map at `path`: those a start lists when it
    refuses a key nothing reads. None listed: the map is the application's own."""
    error, _ = asyncio.run(start_config(_merge(_merge({path[0]: config_base(directory).get(path[0], {})}, needs),
                                            _nested(path + (UNREAD_KEY,), 1))))
    details = getattr(error, "details", None)
    if not isinstance(details, dict) or details.get("section") != ".".join(path):
        return []
    return [key for key in details.get("read", ()) if isinstance(key, str)]


def _entry_class(annotation: str, owner) -> Any:
    match = re.fullmatch(r"[Dd]ict\[str, ?(\w+)\]", annotation.strip())
    if match is None:
        return None
    import importlib

    for module in (owner.__module__, "quarlo.config.base"):
        cls = getattr(importlib.import_module(module), match.group(1), None)
        if cls is not None and hasattr(cls, "model_fields"):
            return cls
    return None


def _record_keys(cls, path: tuple[str, ...], needs: dict, directory: str) -> list[ConfigKey]:
    found = []
    for name, info in cls.model_fields.items():
        here = path + (name,)
        annotation = info.annotation or ""
        entry = _entry_class(annotation, cls)
        if _declared_number(annotation):
            found.append(ConfigKey(here, needs, tuple(n for n in cls.model_fields if n != name)))
        elif hasattr(type(info.default), "model_fields"):
            found += _record_keys(type(info.default), here, needs, directory)
        elif entry is not None:
            required = {n: _fill_by_type(f.annotation) for n, f in entry.model_fields.items() if f.required}
            found += _record_keys(entry, here + ("walk",), _merge(needs, _nested(here + ("walk",), required)),
                                  directory)
        elif re.fullmatch(r"[Dd]ict\[str, ?Any\]", annotation.strip()):
            read = _read_keys(here, needs, directory)
            found += [ConfigKey(here + (key,), needs, tuple(k for k in read if k != key)) for key in read
                      if _option_key_is_number(key)]
    return found


def config_keys() -> list[ConfigKey]:
    import tempfile

    from quarlo.config.base import Config

    with tempfile.TemporaryDirectory() as directory:
        return _record_keys(Config, (), {}, directory)


# ---- the one reading of each kind of number ----
#
# `reading_parameters(skip)`: every parameter of a public constructor, module function or public method
# that takes a count, a size, a time, a rate or a score (the stubs declare it a plain int or float, or
# its name says it is a count, a time or a budget), of every module whose name does not start with one
# of `skip`; records of the record kit and configuration records (their fields are read by the kit),
# error classes, results and reports, and the methods an interface leaves to its subclasses aside.
# `WRONG_KINDS(param)` are the values no such parameter takes as a number: text holding one, a bool, NaN,
# and for an int a float, for a parameter that is not optional None. Each is refused at the call, naming
# the parameter and the value, unless the package documents a meaning for it.


def _is_kit_record(cls) -> bool:
    return hasattr(cls, "__field_types__") or hasattr(cls, "model_fields")


def reading_parameters(skip: tuple[str, ...] = ()) -> list[Param]:
    found: dict[str, Param] = {}
    for source in (number_parameters, method_number_parameters, time_parameters, count_parameters, budget_parameters):
        for param in source():
            if is_error_class(param) or is_report(param) or is_interface(param):
                continue
            cls = param.target if param.kind == "constructor" else (
                param.target[0] if param.kind == "method" else None)
            if param.kind == "constructor" and _is_kit_record(cls):
                continue
            module = (cls if cls is not None else param.target).__module__
            if module.startswith(skip) or param.owner.startswith(skip):
                continue
            found.setdefault(param.id, param)
    return [found[key] for key in sorted(found)]


def optional(param: Param) -> bool:
    words = set(re.findall(r"[A-Za-z_]+", param.annotation or ""))
    return "None" in words or "Optional" in words


def WRONG_KINDS(param: Param) -> list[tuple[Any, str]]:
    values = [("1", "str"), (True, "bool"), (math.nan, "nan")]
    if _int_only(param.annotation) or (param.annotation is None and COUNT_NAME.match(param.name)):
        values.append((1.5, "float"))
    if not optional(param):
        values.append((None, "None"))
    return values


def names_the_value(error: BaseException, value) -> bool:
    """Whether a refusal shows the value given (its repr, or the word the readers use for NaN)."""
    text = str(error)
    return repr(value) in text or (isinstance(value, float) and math.isnan(value) and "nan" in text)


# ---- one reading of each kind of number ----
#
# `another_reading(param)`: what a number parameter (a constructor's, a method's, or a request record's
# field driven through its method) does with the values no count, time, rate or score is: True, the
# text '1', NaN, and 1.5 where an int count is declared (a time declared an int takes a fraction). Each
# is to be refused at the call with an error naming the parameter and the value, in the package's own
# words, never in the host conversion's; the answer lists every value read another way.

HOST_WORDS = ("Unable to cast", "incompatible constructor", "incompatible function", "Invoked with",
              "cannot be interpreted as an integer", "cannot convert float", "int() argument must be",
              "float() argument must be", "not supported between instances of", "unsupported operand type")


def is_count(param: Param) -> bool:
    """An int count, size or limit: declared an int, and no time by its name."""
    return _int_only(param.annotation) and not TIME_NAME.search(param.name)


def wrong_kinds(param: Param) -> list:
    return [True, "1", math.nan] + ([1.5] if is_count(param) else [])


def _failure(outcome: Outcome) -> BaseException | None:
    return outcome.error or reported_failure(outcome.value)


def another_reading(param: Param) -> list[str]:
    ordinary = None
    wrong = []
    for value in wrong_kinds(param):
        outcome = param.call(value)
        error = _failure(outcome)
        if error is None:
            wrong.append(f"{value!r} taken" + ("" if outcome.made is None else f", held as {held(outcome.made, param)!r}"))
            continue
        text = str(error)
        if names_it(error, param) and repr(value) in text and not any(words in text for words in HOST_WORDS):
            continue
        if ordinary is None:
            ordinary = _failure(param.call(1 if _int_only(param.annotation) else 1.0))
        if ordinary is not None and type(ordinary) is type(error) and str(ordinary) == text:
            continue  # the walk's filled-in neighbours fail the call before the number is read
        wrong.append(f"{value!r}: {type(error).__name__}: {text[:200]}")
    return wrong
