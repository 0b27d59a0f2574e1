"""No call of any class or function of the package with a plain argument kills the host.

The walk takes every class of every module, calls it with each plain argument, makes it with `cls()`
where it accepts that, then calls every callable attribute of the instance (private and dunder names
too) with no argument and with each plain argument in turn; for a class that `cls()` does not make,
the callables of the class itself that need no instance (class and static methods). Module-level
functions are called the same way. The plain arguments include lists and dicts that their own items
empty, shrink or grow from __str__, __repr__, __float__, __index__, __int__, __eq__ and __hash__; a
callable of more than one parameter is also called with such a container at every parameter at once. What a call returns that is awaitable is awaited on an event
loop, under a bound: a wait that outlasts it is cancelled and the walk goes on (a hang is not a
crash). Errors are what bad arguments should give, so long as they are of the right kind: the walk
fails on every error of the wrong kind, naming the item, the call and the message: a SystemError
(a C function failing without saying why among them), a BaseException that is not an Exception, a
C++ failure passed through untranslated (pybind11's "Unable to cast", a std:: exception's text), a
RuntimeError the package does not raise on purpose, and an OverflowError of the package's own code
that names no argument. The bridge's test module, there to raise C++ failures, is walked but not
judged. No name is left out: none ends or replaces the process (a SystemExit is caught as any other
error), and a call that waits for ever on purpose, such as a sleep of 2**64 seconds, is cut by the
bound.

The walk runs in fresh interpreters, one per batch, each in a temporary working and home directory,
and where the system allows, in a network namespace of its own with only loopback. Each interpreter
imports the package (which starts no thread), then forks a child per few items, so that a call that
kills its process kills only that child; the walk then goes on just after the call that killed it.
"""
import asyncio
import inspect
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

import pytest

BATCHES = 16

# How long an awaited result may take before it is cancelled, and how long a child may go without
# starting a call before it is taken to hang there. Neither decides the verdict: a wait or a call cut
# short is noted, and the walk goes on after it.
AWAIT_BOUND = 0.5
STALL = 20.0

ITEMS_PER_CHILD = 8


def plain_arguments():
    """Fresh argument tuples: none, then each plain value alone, then each container its own items
    change."""
    return [(), (None,), ("x",), (1,), (-1,), (b"x",), ([],), ({},), ("",), (2 ** 64,), (math.nan,),
            (object(),), (UNDECODABLE_NAME,), (HostileDict(x=1),), (HostileList(["x"]),)] + [
            (make(change),) for make, change in SELF_CHANGING]


# A file name whose bytes are not UTF-8, as os.listdir gives it: a str holding a lone surrogate.
UNDECODABLE_NAME = "n\udcff.csv"


class Refused(Exception):
    """What the hostile containers' methods raise."""


class HostileDict(dict):
    """A dict with an entry whose keys(), iteration and item look-up raise: whatever copies, walks or
    reads it through them must pass the error on (the C API gives null for it)."""

    def keys(self):
        raise Refused("keys")

    def __iter__(self):
        raise Refused("__iter__")

    def __getitem__(self, key):
        raise Refused("__getitem__")


class HostileList(list):
    """A list with an item whose iteration, indexing and len() raise."""

    def __iter__(self):
        raise Refused("__iter__")

    def __getitem__(self, index):
        raise Refused("__getitem__")

    def __len__(self):
        raise Refused("__len__")


class Changer:
    """An item that, asked to convert, compare or hash itself, first empties, shrinks or grows the
    container holding it (then allocates, so that memory freed by the change is reused at once and a
    read of it shows), then answers as a number or text would."""

    def __init__(self, change, value):
        self.change, self.value, self.container = change, value, None

    def _fight(self):
        c = self.container
        if c is None:
            return
        if self.change == "emptied":
            c.clear()
        elif self.change == "shrunk":
            for key in (list(c)[len(c) // 2:] if isinstance(c, dict) else ()):
                del c[key]
            if isinstance(c, list):
                del c[len(c) // 2:]
        elif len(c) < 1024:
            if isinstance(c, dict):
                c.update((("grown%d" % (len(c) + i)), i) for i in range(32))
            else:
                c.extend(range(32))
        [bytearray(48) for _ in range(64)]

    def __str__(self):
        self._fight()
        return "v%d" % self.value

    __repr__ = __str__

    def __float__(self):
        self._fight()
        return float(self.value)

    def __index__(self):
        self._fight()
        return self.value

    __int__ = __index__

    def __eq__(self, other):
        self._fight()
        return self is other

    def __hash__(self):
        self._fight()
        return self.value


def _changing_list(change):
    items = [Changer(change, i) for i in range(8)]
    for item in items:
        item.container = items
    return items


def _changing_dict(change):
    # Changers as values and as keys, the keys armed only once the dict is built.
    keys = [Changer(change, i) for i in range(4)]
    d = dict([("k%d" % i, Changer(change, i)) for i in range(4)] + [(k, k.value) for k in keys])
    for item in list(d.values())[:4] + keys:
        item.container = d
    return d


SELF_CHANGING = [(make, change) for make in (_changing_list, _changing_dict) for change in ("emptied", "shrunk", "grown")]


ARGUMENT_NAMES = ["()", "None", "'x'", "1", "-1", "b'x'", "[]", "{}", "''", "2**64", "nan", "object()",
                  "'n\\udcff.csv'", "HostileDict(x=1)", "HostileList(['x'])"] + [
                  "%s %s by its items" % ("list" if make is _changing_list else "dict", change)
                  for make, change in SELF_CHANGING]


def _wrong_kind(error, fn, inherited=False):
    """Why `error`, raised by a call of `fn`, is not what a bad argument should give, or None when it
    is an ordinary error. `inherited`: fn is a method the class takes from a built-in type, whose
    errors are Python's own."""
    if not isinstance(error, Exception):
        return type(error).__name__ + " (not an Exception)"
    text = str(error)
    if isinstance(error, SystemError):
        return "SystemError"
    if text in _LIBRARY_TEXTS:
        return type(error).__name__ + " from C++ (" + text + ")"
    for marker in _LIBRARY_MARKERS:
        if marker in text:
            return type(error).__name__ + " from C++ (" + marker + ")"
    if type(error) is RuntimeError and not any(form.fullmatch(text) for form in _PACKAGE_RUNTIME_ERRORS) \
            and not _CHANGED_WHILE_WALKED.fullmatch(text):
        return "RuntimeError the package does not raise on purpose"
    if isinstance(error, OverflowError) and not inherited and not _names_an_argument(text, fn):
        return "OverflowError naming no argument"
    return None


# Texts of pybind11's, CPython's and the C++ library's own failures: such an error reached Python
# untranslated, or a C function failed without saying why.
_LIBRARY_MARKERS = ("Unable to cast", "Unable to convert function return value", "Caught an unknown exception",
                    "std::", "basic_string", "_M_", "::at", "bad_optional_access", "bad_variant_access",
                    "bad_function_call", "bad_weak_ptr", "[json.exception.", "error return without exception set",
                    "returned a result with an exception set")
_LIBRARY_TEXTS = {"stoi", "stol", "stoll", "stoul", "stoull", "stof", "stod", "stold"}

# The RuntimeErrors the package raises on purpose for a state a plain call can meet: a dependency the
# container was never given, a closed client, an optional package that is not installed, a facade's
# stated failure texts. A RuntimeError with any other text is a C++ failure passed through (a
# std::runtime_error or std::logic_error reaches Python as a RuntimeError carrying its what()), so a
# text joins this table only when the package means it.
_PACKAGE_RUNTIME_ERRORS = [re.compile(form, re.DOTALL) for form in (
    r'Dependency ".*" is not defined: the enclosing group binds it, or override it with a provider',
    r"Container has undefined dependencies: .*",
    r"the group is not overridden",
    r".* is not overridden",
    r"this record source has no backend",
    r"this PostgreSQL pool is closed",
    r"this Redis client is closed",
    r'sentence-transformers required: pip install "quarlo\[embeddings\]"',
    r"(Ingest|Update|Delete|Reindex|Search) (failed: .*|pipeline not registered)",
    r"MessageType members with no protocol: .*",
)]

# Python's own RuntimeErrors for a container changed while it is walked (the hostile containers' items
# change theirs): what CPython itself raises in the same place, not a C++ failure passed through.
_CHANGED_WHILE_WALKED = re.compile(r"(dictionary|Set|deque|OrderedDict) (changed size|keys changed|mutated) during "
                                   r"iteration|list modified during sort|list changed size during iteration")

# Modules that exist to raise C++ failures for the bridge's own tests: walked, not judged.
_UNJUDGED_MODULES = ("quarlo._bridge_testing",)


def _names_an_argument(text, fn):
    """Whether an error's text says which argument it is about: the word itself, or the name of one of
    fn's parameters."""
    if re.search(r"\b(argument|parameter)s?\b", text, re.IGNORECASE):
        return True
    try:
        names = inspect.signature(fn).parameters
    except (TypeError, ValueError):
        return False
    return any(re.search(r"\b%s\b" % re.escape(name), text) for name in names if name not in ("self", "cls"))


def _inherited_from_builtin(target, name):
    """Whether target.<name> comes from a built-in type (object, str, dict, Exception, ...)."""
    mro = target.__mro__ if inspect.isclass(target) else type(target).__mro__
    for owner in mro:
        if name in vars(owner):
            return owner.__module__ == "builtins"
    return False


class _Caller:
    def __init__(self, note, item):
        self._note = note
        self._item = item
        self._judged = not item.startswith(_UNJUDGED_MODULES)
        self.calls = self.awaited = self.cut = 0

    def check(self, error, where, fn, inherited=False):
        why = _wrong_kind(error, fn, inherited) if self._judged else None
        if why is not None:
            message = "%s: %s" % (type(error).__qualname__, str(error)[:300])
            self._note("wrong " + json.dumps([self._item, where, why, message]))

    async def call(self, fn, args, where, inherited=False, kwargs=None):
        self.calls += 1
        try:
            result = fn(*args, **(kwargs or {}))
        except BaseException as error:  # noqa: B036 - the walk looks at every kind
            self.check(error, where, fn, inherited)
            return
        try:
            awaitable = inspect.isawaitable(result)
        except Exception:
            awaitable = False
        if not awaitable:
            return
        self.awaited += 1
        try:
            await asyncio.wait_for(_awaited(result), AWAIT_BOUND)
        except asyncio.TimeoutError:
            self.cut += 1
            self._note("bounded " + where)
        except BaseException as error:  # noqa: B036
            self.check(error, where, fn, inherited)


async def _awaited(awaitable):
    return await awaitable


def _class_level(cls, name):
    """Whether cls.<name> runs without an instance: a class or static method."""
    try:
        raw = inspect.getattr_static(cls, name)
    except AttributeError:
        return False
    return isinstance(raw, (classmethod, staticmethod)) or type(raw).__name__ == "classmethod_descriptor"


def _names(target, is_class):
    try:
        names = sorted(set(dir(target)))
    except Exception:
        return []
    if is_class:
        names = [name for name in names if _class_level(target, name)]
    return names


def _every_argument(fn):
    """For a callable of more than one parameter, the calls giving every parameter at once a container
    its own items change, one call per kind of container and change, each as (args, kwargs) made
    fresh; none for another callable (its one argument had them in plain_arguments)."""
    try:
        params = list(inspect.signature(fn).parameters.values())
    except (TypeError, ValueError):
        return []
    positional = [p for p in params if p.kind in (p.POSITIONAL_ONLY, p.POSITIONAL_OR_KEYWORD)]
    keywords = [p.name for p in params if p.kind == p.KEYWORD_ONLY]
    more_positional = any(p.kind == p.VAR_POSITIONAL for p in params)
    more_keywords = any(p.kind == p.VAR_KEYWORD for p in params)
    if len(positional) + len(keywords) + more_positional + more_keywords < 2:
        return []
    count = len(positional) + more_positional
    names = keywords + (["extra"] if more_keywords else [])

    def calls(make, change):
        return lambda: ([make(change) for _ in range(count)], {name: make(change) for name in names})

    return [calls(make, change) for make, change in SELF_CHANGING]


# The positions of a callable's calls: one per plain argument, then one per every-argument call.
CALLS_PER_CALLABLE = len(ARGUMENT_NAMES) + len(SELF_CHANGING)


async def _call_everywhere(caller, fn, step, position, describe, inherited=False):
    """The plain calls of fn, then its every-argument calls, each at its own position of the walk."""
    for k, args in enumerate(plain_arguments()):
        label = "%s(%s)" % (describe, ARGUMENT_NAMES[k])
        if step(*position, k, label=label):
            await caller.call(fn, args, label, inherited)
    for k, made in enumerate(_every_argument(fn), len(ARGUMENT_NAMES)):
        label = "%s(every argument a %s)" % (describe, ARGUMENT_NAMES[k - len(SELF_CHANGING)])
        if step(*position, k, label=label):
            args, kwargs = made()
            await caller.call(fn, args, label, inherited, kwargs)


async def _walk_callables(caller, target, is_class, step, base, describe):
    for j, name in enumerate(_names(target, is_class)):
        if not step(base, j, CALLS_PER_CALLABLE - 1, query=True):
            continue  # a resumed child is past this name
        label = "%s.%s" % (describe, name)
        first = step(base, j, -1, label=label)  # False when a resumed child is past it
        try:
            fn = getattr(target, name)
        except BaseException as error:  # noqa: B036
            if first:
                caller.check(error, label, None)
            continue
        if not callable(fn):
            continue
        inherited = _inherited_from_builtin(target, name)
        await _call_everywhere(caller, fn, step, (base, j), "%s.%s" % (describe, name), inherited)
        del fn


async def _visit_item(obj, step, caller):
    from package_walk import qualname

    described = qualname(obj)
    await _call_everywhere(caller, obj, step, (0, 0), described)
    if not inspect.isclass(obj):
        return
    # A resumed child past the making still makes the instance its remaining calls need.
    step(1, 0, 0, label=described + "()")
    try:
        made = obj()
    except BaseException:  # noqa: B036
        made = None
    if made is not None:
        await _walk_callables(caller, made, False, step, 2, described + "()")
    else:
        await _walk_callables(caller, obj, True, step, 2, described)
    if step(3, 0, 0, label="dropping " + described + "()"):
        del made


def _run_item(obj, step, caller):
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    try:
        loop.run_until_complete(_visit_item(obj, step, caller))
        pending = [task for task in asyncio.all_tasks(loop) if not task.done()]
        for task in pending:
            task.cancel()
        if pending:
            loop.run_until_complete(asyncio.wait(pending, timeout=AWAIT_BOUND))
    finally:
        asyncio.set_event_loop(None)
        if not loop.is_running():
            loop.close()


def _loopback_up():
    """Brings up loopback in a fresh network namespace (it starts down)."""
    import fcntl
    import socket
    import struct

    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        flags = struct.unpack("16sH14x", fcntl.ioctl(s, siocgifflags, struct.pack("16sH14x", b"lo", 0)))[1]
        fcntl.ioctl(s, siocsifflags, struct.pack("16sH14x", b"lo", flags | iff_up))


def _threads():
    return len(os.listdir("/proc/self/task"))


def _sanitized():
    """Whether a sanitizer's runtime is loaded (it reserves more address space than any cap allows)."""
    with open("/proc/self/maps") as maps:
        return any(line.rsplit("/", 1)[-1].startswith(("libasan", "libtsan", "libubsan", "libhwasan", "libclang_rt."))
                   for line in maps if "/" in line)


def main(batch, batches, out_path, isolated):
    """The walk of one batch, run by a fresh interpreter; writes its summary as JSON to out_path."""
    import faulthandler
    import resource

    import package_walk

    if isolated:
        _loopback_up()
    faulthandler.enable()
    if not _sanitized():
        # A size past what the machine has fails the allocation rather than waking the OOM killer.
        _, hard = resource.getrlimit(resource.RLIMIT_AS)
        cap = 16 << 30 if hard == resource.RLIM_INFINITY else min(hard, 16 << 30)
        resource.setrlimit(resource.RLIMIT_AS, (cap, hard))
    modules = package_walk.package_modules()
    items = package_walk.package_classes(modules) + package_walk.package_functions(modules)
    threads = _threads()
    assert threads == 1, "the import started %d threads; forking now could deadlock" % (threads - 1)
    mine = list(range(batch, len(items), batches))

    def visit(i, step):
        caller = _Caller(package_walk.note, package_walk.qualname(items[i]))
        try:
            _run_item(items[i], step, caller)
        except BaseException as error:  # noqa: B036 - a call that broke the loop: noted, the walk goes on
            package_walk.note("walk of %s cut short: %r" % (package_walk.qualname(items[i]), error))
        return [caller.calls, caller.awaited, caller.cut]

    walk = package_walk.run_forked(len(items), visit, batch=ITEMS_PER_CHILD, stall=STALL, items=mine)
    calls, awaited, cut = (sum(counts) for counts in zip(*walk.results.values()))

    def where(event):
        return [package_walk.qualname(items[event["item"]]), event["label"], event["detail"]]

    summary = {
        "items": len(items), "mine": len(mine), "walked": len(walk.results), "calls": calls,
        "awaited": awaited, "cut": cut, "isolated": isolated,
        "events": {kind: [where(e) for e in walk.of(kind)] for kind in ("killed", "exited", "stalled")},
        "bounded": [n.partition(" ")[2] for n in walk.notes if n.startswith("bounded ")],
        "wrong": [json.loads(n.partition(" ")[2]) for n in walk.notes if n.startswith("wrong ")],
        "notes": [n for n in walk.notes if not n.startswith(("bounded ", "wrong "))], "end": True,
    }
    with open(out_path, "w") as f:
        json.dump(summary, f)


def _isolation():
    """The command prefix giving a child its own network namespace, or [] where none can be had."""
    unshare = shutil.which("unshare")
    if unshare is None:
        return []
    probe = subprocess.run([unshare, "-rn", "true"], capture_output=True)
    return [unshare, "-rn"] if probe.returncode == 0 else []


@pytest.fixture(scope="module")
def isolation():
    return _isolation()


def _child_env(home):
    env = {key: value for key, value in os.environ.items()
           if not key.startswith(("QUARLO_", "PG", "REDIS", "QDRANT", "OPENAI", "ANTHROPIC", "GEMINI",
                                  "GOOGLE", "OPENROUTER", "HF_", "XDG_"))
           and not key.endswith(("_API_KEY", "_TOKEN", "_PROXY", "_proxy"))}
    support = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support")
    env["PYTHONPATH"] = os.pathsep.join(p for p in (support, os.environ.get("PYTHONPATH")) if p)
    env["HOME"] = env["TMPDIR"] = home
    env["XDG_CONFIG_HOME"] = env["XDG_CACHE_HOME"] = env["XDG_DATA_HOME"] = home
    # Without a namespace of its own, a request still leaves for nowhere: every proxy is a closed port.
    for key in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
        env[key] = "http://127.0.0.1:9"
    env["no_proxy"] = env["NO_PROXY"] = ""
    env["PYTHONFAULTHANDLER"] = "1"
    return env


@pytest.mark.parametrize("batch", range(BATCHES))
def test_no_plain_call_kills_the_host(batch, isolation):
    with tempfile.TemporaryDirectory(prefix="quarlo-walk-") as home:
        out_path = os.path.join(home, "summary.json")
        work = os.path.join(home, "work")
        os.mkdir(work)
        code = ("import sys; sys.path.insert(0, %r); import test_plain_calls as t; t.main(%d, %d, %r, %r)"
                % (os.path.dirname(os.path.abspath(__file__)), batch, BATCHES, out_path, bool(isolation)))
        with open(os.path.join(home, "stderr"), "w+") as err:
            done = subprocess.run(isolation + [sys.executable, "-c", code], cwd=work, env=_child_env(home),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err, timeout=900)
            err.seek(0)
            stderr = err.read()
        assert done.returncode == 0, stderr[-3000:]
        with open(out_path) as f:
            summary = json.load(f)
    print(json.dumps({k: summary[k] for k in ("items", "walked", "calls", "awaited", "cut", "isolated", "events")}))
    for line in summary["notes"]:
        print("note:", line)
    assert summary["end"] and summary["walked"] == summary["mine"] > 0
    assert summary["events"]["killed"] == [], stderr[-3000:]
    assert summary["events"]["exited"] == [], stderr[-3000:]
    wrong = ["%s: %s: %s (%s)" % (item, call, message, why) for item, call, why, message in summary["wrong"]]
    assert wrong == [], "errors of the wrong kind:\n" + "\n".join(wrong)
