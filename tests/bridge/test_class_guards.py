"""What every class gets from the kit, whatever the caller does with it.

Pickling at every protocol, and `obj.__reduce__()`, either works or raises a TypeError: protocols 0
and 1 go through copyreg, which calls the common base of the bound classes on the instance, and that
base refuses to be instantiated (it used to throw a C++ exception out of its slot, aborting the
host). A refusal names the class as protocol 2 does.

`obj.__class__ = other` is refused between classes whose C++ state differs (bound classes, typed-
state classes), and still allowed between classes holding the same state (Python subclasses of one
bound class, or such a subclass and its class where Python's layout rules allow it).

The walks run every class of every module in forked children, in batches, so a crash kills only
its child and names the class; the walk then goes on after it.
"""
import json
import os
import subprocess
import sys
import textwrap

import pytest

# The walk: `jobs` and `run(job)` come from the setup text; each result is printed as JSON.
WALK = """
import gc, importlib, inspect, json, os, pickle, pkgutil, signal
import quarlo

names = ["quarlo"] + [m.name for m in pkgutil.walk_packages(quarlo.__path__, "quarlo.")]
classes = []
for name in names:
    module = importlib.import_module(name)
    classes += [obj for _, obj in sorted(vars(module).items())
                if inspect.isclass(obj) and obj.__module__ == name]

def qualname(cls):
    return cls.__module__ + "." + cls.__qualname__

{setup}

BATCH = 400
start = 0
while start < len(jobs):
    end = min(start + BATCH, len(jobs))
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        for j in range(start, end):
            os.write(w, b"%d\\n" % j)
            os.write(w, ("result %d %s\\n" % (j, json.dumps(run(jobs[j])))).encode())
        gc.collect()
        os._exit(0)
    os.close(w)
    with os.fdopen(r) as progress:
        lines = progress.read().split("\\n")
    _, status = os.waitpid(pid, 0)
    for line in lines:
        if line.startswith("result "):
            _, j, result = line.split(" ", 2)
            print("result", json.dumps([describe(jobs[int(j)]), json.loads(result)]))
    if os.WIFSIGNALED(status):
        last = int(lines[-2])
        print("killed", json.dumps([describe(jobs[last]), signal.Signals(os.WTERMSIG(status)).name]))
        start = last + 1
    else:
        start = end
print("classes", len(classes))
"""


def _walk(setup):
    """Runs the walk with `setup`; returns ({description: result}, [killed], class count)."""
    code = WALK.replace("{setup}", textwrap.dedent(setup))
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=240)
    assert done.returncode == 0, done.stderr[-2000:]
    results, killed, count = {}, [], 0
    for line in done.stdout.splitlines():
        kind, _, rest = line.partition(" ")
        if kind == "result":
            what, result = json.loads(rest)
            results[what] = result
        elif kind == "killed":
            killed.append(json.loads(rest))
        elif kind == "classes":
            count = int(rest)
    return results, killed, count


PICKLE_SETUP = """
PROBES = [0, 1, 2, 3, 4, 5, "__reduce__"]
jobs = [(cls, probe) for cls in classes for probe in PROBES]

def describe(job):
    return "%s %s" % (qualname(job[0]), job[1])

def run(job):
    cls, probe = job
    try:
        obj = cls.__new__(cls)
    except Exception:
        return None  # not made by __new__ alone
    try:
        if probe == "__reduce__":
            obj.__reduce__()
        else:
            pickle.dumps(obj, probe)
    except Exception as error:
        return [type(error).__name__, str(error)]
    return "ok"
"""


def test_no_protocol_nor_reduce_kills_the_host_and_refusals_name_the_class():
    results, killed, count = _walk(PICKLE_SETUP)
    assert killed == []
    assert count > 1000
    by_class = {}
    for what, result in results.items():
        name, _, probe = what.rpartition(" ")
        by_class.setdefault(name, {})[probe] = result
    refused = 0
    for name, probes in by_class.items():
        default = probes["2"]
        if isinstance(default, list) and default[1].startswith("cannot pickle"):
            refused += 1
            short = name.rsplit(".", 1)[1]
            assert default[0] == "TypeError" and default[1] in (f"cannot pickle '{name}' object",
                                                               f"cannot pickle '{short}' object"), (name, default)
            assert all(result == default for result in probes.values()), (name, probes)
    assert refused > 400, refused


def _run(body):
    """Runs `body` in a child interpreter; returns its output (the child must exit normally)."""
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(body)], capture_output=True, text=True,
                          timeout=60, cwd=os.path.dirname(__file__))
    assert done.returncode == 0, (done.returncode, done.stderr[-2000:])
    return done.stdout


@pytest.mark.parametrize("make, is_record", [
    ("quarlo.swarm.policy.in_memory.InMemoryPolicyManager()", False),
    ("quarlo.config.loader.ConfigLoader('x.yaml')", False),
    # Records holding a live service refuse through it, naming the service's class.
    ("quarlo.tools.policy.ToolExecutionPolicy()", True),
    ("quarlo.foundation.services.CacheServices()", True),
    ("quarlo.foundation.services.ResilienceServices()", True),
    ("quarlo.foundation.services.RuntimeServices()", True),
])
def test_live_objects_refuse_every_protocol_as_the_default_one_does(make, is_record):
    module = make.split("(")[0].rsplit(".", 1)[0]
    out = _run(f"""
        import pickle, {module}
        obj = {make}
        for protocol in [pickle.DEFAULT_PROTOCOL] + list(range(pickle.HIGHEST_PROTOCOL + 1)):
            try:
                pickle.dumps(obj, protocol)
                print("pickled")
            except TypeError as error:
                print(error)
        try:
            obj.__reduce__()
            print("reduced")
        except TypeError as error:
            print(error)
    """)
    lines = out.splitlines()
    assert lines[0].startswith("cannot pickle '") and lines[0].endswith("' object"), lines
    assert lines[1:7] == [lines[0]] * 6
    # A record reduces to its fields; only pickling them meets the live object.
    assert lines[7] == ("reduced" if is_record else lines[0])


def test_the_common_base_refuses_to_be_instantiated():
    out = _run("""
        from quarlo.swarm.policy.in_memory import InMemoryPolicyManager
        base = InMemoryPolicyManager.__mro__[1]
        print(base.__name__)

        class Unbound(base):
            pass

        for call in (lambda: base(), lambda: base(InMemoryPolicyManager()), lambda: Unbound(),
                     lambda: base.__new__(base)):
            try:
                call()
            except TypeError as error:
                print(error)
        print(type(InMemoryPolicyManager.__new__(InMemoryPolicyManager)).__name__)
    """)
    assert out.splitlines() == [
        "pybind11_object",
        "cannot create 'pybind11_object' instances",
        "cannot pickle 'quarlo.swarm.policy.in_memory.InMemoryPolicyManager' object",
        "cannot create 'Unbound' instances",
        "cannot create 'pybind11_object' instances",
        "InMemoryPolicyManager",
    ]


# Classes that hold C++ state of their own: bound classes deriving from the common base alone, and the
# owners of a typed-state slot. Any two of them hold different state; each against the next of the
# same Python layout (those Python itself would let trade places), and each bound one against the
# common base, must refuse. A Python subclass holds its class's state: two subclasses trade places,
# and so do a class and its subclass adding no slots where Python's own rules let them.
CLASS_SETUP = """
HAVE_GC, BASETYPE = 1 << 14, 1 << 10
common = next(k for c in classes for k in c.__mro__ if k.__name__ == "pybind11_object")
roots = [c for c in classes if c.__base__ is common or vars(c).get("__slots__") == ("_qo_state",)]
groups = {}
for c in roots:
    groups.setdefault((c.__basicsize__, c.__itemsize__, c.__dictoffset__, c.__weakrefoffset__,
                       c.__flags__ & HAVE_GC), []).append(c)
jobs = []
for group in groups.values():
    jobs += [("refuse", a, b) for a, b in zip(group, group[1:] + group[:1]) if a is not b]
jobs += [("refuse", c, common) for c in roots if c.__base__ is common]
jobs += [("allow", c, None) for c in roots if c.__flags__ & BASETYPE]

def describe(job):
    return "%s %s -> %s" % (job[0], qualname(job[1]), "subclass" if job[2] is None else qualname(job[2]))

def assign(obj, to):
    try:
        obj.__class__ = to
    except TypeError as error:
        return str(error)
    return "accepted"

def run(job):
    kind, a, b = job
    if kind == "refuse":
        try:
            obj = a.__new__(a)
        except Exception:
            return None
        return assign(obj, b)
    try:
        meta = type(a)
        one = meta("One", (a,), {"__module__": a.__module__})
        two = meta("Two", (a,), {"__module__": a.__module__})
        slotted = meta("Slotted", (a,), {"__module__": a.__module__, "__slots__": ()})
        objs = (one.__new__(one), a.__new__(a), slotted.__new__(slotted))
    except Exception:
        return None
    return [assign(objs[0], two), assign(objs[1], slotted), assign(objs[2], a)]
"""


def test_class_assignment_needs_the_same_cpp_state():
    results, killed, _ = _walk(CLASS_SETUP)
    assert killed == []
    refused = {what: r for what, r in results.items() if what.startswith("refuse") and r is not None}
    allowed = {what: r for what, r in results.items() if what.startswith("allow") and r is not None}
    assert len(refused) > 900 and len(allowed) > 300, (len(refused), len(allowed))
    accepted = [what for what, r in refused.items() if not r.startswith("__class__ assignment: ")]
    assert accepted == []
    # Two subclasses always trade places; a class and its subclass adding nothing do where Python
    # allows it (not between a bound class's deallocator and a Python subclass's).
    assert [what for what, r in allowed.items() if r[0] != "accepted"] == []
    assert [what for what, r in allowed.items()
            if any(one != "accepted" and "deallocator differs" not in one for one in r[1:])] == []
    assert sum(r[1:] == ["accepted"] * 2 for r in allowed.values()) > 30


def test_a_refused_assignment_leaves_the_object_usable():
    out = _run("""
        from quarlo.config.loader import ConfigLoader
        from quarlo.swarm.policy.in_memory import InMemoryPolicyManager
        from quarlo.runtime.workflow.nodes.agent import AgentNode
        from quarlo.runtime.workflow.nodes.tool import ToolNode

        loader = ConfigLoader("x.yaml")
        for obj, to in ((loader, InMemoryPolicyManager), (ToolNode(), AgentNode)):
            try:
                obj.__class__ = to
            except TypeError as error:
                print(error)
        print(type(loader).__name__, loader._config_path)

        class One(InMemoryPolicyManager):
            pass

        class Two(InMemoryPolicyManager):
            pass

        manager = One()
        manager.__class__ = Two
        print(type(manager).__name__, isinstance(manager, InMemoryPolicyManager), repr(manager)[:1])
    """)
    assert out.splitlines() == [
        "__class__ assignment: 'quarlo.swarm.policy.in_memory.InMemoryPolicyManager' object layout differs from "
        "'quarlo.config.loader.ConfigLoader'",
        "__class__ assignment: 'AgentNode' object layout differs from 'ToolNode'",
        "ConfigLoader x.yaml",
        "Two True <",
    ]


def test_typed_state_refuses_a_slot_it_did_not_fill():
    # A class of the same slots outside the kit, moved in by object's own __class__ setter.
    out = _run("""
        from quarlo.runtime.workflow.nodes.tool import ToolNode
        base = ToolNode.__base__

        class Lookalike(base):
            __slots__ = ("_qo_state",)

        Lookalike.__abstractmethods__ = frozenset()
        obj = Lookalike()
        obj._qo_state = [1, 2, 3]
        obj.__class__ = ToolNode
        try:
            obj._tools
        except TypeError as error:
            print("TypeError", "ToolNode" in str(error))
    """)
    assert out.splitlines() == ["TypeError True"]
