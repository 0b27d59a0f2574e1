"""copy.copy, copy.deepcopy and pickle (protocols 0 to 5) of the package's objects, and objects handed to
a worker process: a copy is a working object with the same settings, or the copy itself is refused
with a clear error. No copy comes out holding no state (its first use raising "... instance is not
initialised").

The walk (tests/support/copy_walk.py) makes every public class the constructor walk can make (an
enum by its first member), copies each object every way and uses each copy once (every property of its
class read, the private ones too); it runs in forked children, so a copy that kills its process is
named. Every class it finds is made, or is one it cannot make with the reason said.
"""
import json
import multiprocessing
import os
import subprocess
import sys
import textwrap

import pytest
from copy_walk import TaggedFallback

from quarlo.providers.openai_compat import OpenAICompatibleProvider
from quarlo.providers.resilience import FallbackProvider, RateLimitedProvider

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "support")

WALK = textwrap.dedent("""
    import enum, json, warnings
    warnings.simplefilter("ignore")
    import copy_walk, limits_walk, package_walk

    classes = copy_walk.copy_classes()

    def visit(i, step):
        if not step(0, label="make"):
            return None
        obj = limits_walk.make_instance(classes[i])
        if obj is None and issubclass(classes[i], enum.Enum):
            obj = next(iter(classes[i]), None)  # an enum's instances are its members
        if obj is None:
            return "unmade"
        if not step(1, label="copy"):
            return None
        return copy_walk.copy_outcomes(obj)

    walk = package_walk.run_forked(len(classes), visit, batch=60, stall=60)
    for event in walk.events:
        print("event", json.dumps([package_walk.qualname(classes[event["item"]]), event["kind"], event["detail"]]))
    for i, outcomes in sorted(walk.results.items()):
        name = package_walk.qualname(classes[int(i)])
        if outcomes == "unmade":
            print("unmade", json.dumps(name))
        elif outcomes is not None:
            print("made", json.dumps([name, outcomes]))
    print("classes", json.dumps([package_walk.qualname(cls) for cls in classes]))
""")


@pytest.fixture(scope="module")
def walked():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in (SUPPORT, os.environ.get("PYTHONPATH")) if p))
    done = subprocess.run([sys.executable, "-c", WALK], capture_output=True, text=True, timeout=600, env=env)
    assert done.returncode == 0, done.stderr[-3000:]
    made, events, classes, unmade = {}, [], [], []
    for line in done.stdout.splitlines():
        kind, _, rest = line.partition(" ")
        if kind == "made":
            name, outcomes = json.loads(rest)
            made[name] = outcomes
        elif kind == "unmade":
            unmade.append(json.loads(rest))
        elif kind == "event":
            events.append(json.loads(rest))
        elif kind == "classes":
            classes = json.loads(rest)
    return made, events, classes, unmade


# The public classes the walk finds and cannot make, and why. A Protocol is known by its class; every
# other is named here, so a class the walk stops making fails until it is made again or named with its
# reason, and a name here that the walk makes (or no longer finds) fails too.
FILLED_BY_HAND = "its required arguments are values the constructor walk cannot fill"
NOT_MADE = {
    "quarlo.core.di.containers.ProvidersOverridingContext": "made by a container's override_providers()",
    "quarlo.core.di.providers.ConfigurationOption": "made by attribute access on a Configuration",
    "quarlo.core.di.providers.Provider": "the base of the provider kinds, refused when called",
    **{f"quarlo.core.di.providers.{kind}": "a provider made around what it provides"
       for kind in ("Container", "Delegate", "Factory", "Singleton")},
    "quarlo.memory.backend.qdrant.QdrantBackend": "connects to a Qdrant server when made, and none runs here",
    **{name: FILLED_BY_HAND for name in (
        "quarlo.errors.provider.ProviderDecodeError",
        "quarlo.capabilities.errors.ContractValidationError",
        "quarlo.plugins.lifecycle.InvalidStateTransitionError",
        "quarlo.observability.metrics.base.MetricPoint",
        "quarlo.observability.tracing.span.Span",
        "quarlo.providers.resilience.FallbackProvider",
        "quarlo.runtime.model.registrar.ModelRuntimeRegistrar",
        "quarlo.runtime.stages.base.StageResult",
        "quarlo.runtime.knowledge.integration.metrics.KnowledgeMetricsCollector",
        "quarlo.runtime.prediction.contracts.CalibratedPrior",
        "quarlo.runtime.prediction.contracts.ContradictionEvidence",
        "quarlo.runtime.prediction.contracts.ContradictionSource",
        "quarlo.runtime.prediction.contracts.Evidence",
        "quarlo.runtime.prediction.contracts.Falsifier",
        "quarlo.runtime.prediction.contracts.Prediction",
        "quarlo.runtime.prediction.contracts.UnevaluatedLesson",
        "quarlo.runtime.prediction.reporting.CalibrationBucket",
        "quarlo.runtime.prediction.lesson.LessonCandidate",
        "quarlo.runtime.prediction.lesson.LessonGateResult",
        "quarlo.runtime.prediction.lesson.LessonPromotionResult",
        "quarlo.runtime.prediction.lesson.QuarantinedLesson",
        "quarlo.memory.selection.LinearDecisionModel",
        "quarlo.memory.selection.SelectionGate",
        "quarlo.capabilities.contract.CapabilityContract",
        "quarlo.capabilities.descriptor.CapabilityDescriptor",
        "quarlo.plugins.manifest.PluginManifest",
    )},
}


def _is_protocol(name):
    import importlib

    module, _, qualname = name.rpartition(".")
    return getattr(getattr(importlib.import_module(module), qualname, None), "_is_protocol", False)


def test_the_walk_copies_every_class_it_finds_or_says_why_not(walked):
    made, events, classes, unmade = walked
    assert events == []
    assert len(classes) == len(set(classes)) and sorted(set(made) | set(unmade)) == sorted(classes)
    assert not set(made) & set(unmade)
    unexplained = sorted(name for name in unmade if name not in NOT_MADE and not _is_protocol(name))
    assert unexplained == []
    assert sorted(set(NOT_MADE) - set(unmade)) == []
    # The classes whose copies used to come out dead are among those walked, and an enum by a member.
    assert {"quarlo.providers.resilience.CachingProvider", "quarlo.core.registry.Registry",
            "quarlo.tools.validators.SchemaValidator", "quarlo.runtime.workflow.nodes.tool.ToolNode",
            "quarlo.runtime.stages.base.StageStatus"} <= set(made)


def test_no_copy_holds_dead_state(walked):
    made, *_ = walked
    dead = {name: [(o["how"], o["dead"]) for o in outcomes if o.get("dead")] for name, outcomes in made.items()}
    assert {name: found for name, found in dead.items() if found} == {}


# The HTTP client's error derives from urllib's HTTPError, whose copies Python refuses as it rebuilds
# them (by calling the class with the args it keeps); it holds no C++ state.
REFUSED_BY_THE_HOST = {"quarlo.http.HTTPError"}


def test_every_refusal_says_what_cannot_be_copied(walked):
    import copy_walk

    made, *_ = walked
    unclear = {name: [(o["how"], *o["refused"]) for o in outcomes
                      if "refused" in o and not copy_walk.clear_refusal(*o["refused"])]
               for name, outcomes in made.items() if name not in REFUSED_BY_THE_HOST}
    assert {name: found for name, found in unclear.items() if found} == {}
    assert REFUSED_BY_THE_HOST <= set(made)


def test_a_copy_keeps_its_class_and_settings(walked):
    made, *_ = walked
    changed = {name: [(o["how"], o["differs"]) for o in outcomes
                      if "refused" not in o and (o["differs"] or o.get("type") is False)]
               for name, outcomes in made.items()}
    assert {name: found for name, found in changed.items() if found} == {}


# ---- refusals ----

@pytest.mark.parametrize("make, name", [
    ("quarlo.core.registry.Registry()", "Registry"),
    ("quarlo.mcp.stdio.StdioTransport('true')", "StdioTransport"),
    ("quarlo.swarm.policy.in_memory.InMemoryPolicyManager()", "quarlo.swarm.policy.in_memory.InMemoryPolicyManager"),
])
def test_live_objects_refuse_every_copy_naming_their_class(make, name):
    import importlib

    import copy_walk

    path, _, call = make.partition("(")
    module, _, cls = path.rpartition(".")
    obj = eval(cls + "(" + call, vars(importlib.import_module(module)))
    for how, make_copy in copy_walk.HOWS.items():
        with pytest.raises(TypeError, match=rf"^cannot pickle '{name}' object$"):
            make_copy(obj)
    with pytest.raises(TypeError, match=rf"^cannot pickle '{name}' object$"):
        obj.__reduce__()


def test_a_users_subclass_with_its_own_state_is_refused_not_copied_dead():
    import copy_walk
    from quarlo.core.registry import Registry
    from quarlo.swarm.policy.in_memory import InMemoryPolicyManager

    class Stateful(InMemoryPolicyManager):
        def __getstate__(self):
            return {"note": 1}

    class Named(Registry):
        def __getnewargs__(self):
            return ()

    for obj, name in ((Stateful(), "Stateful"), (Named(), "Named")):
        for make_copy in copy_walk.HOWS.values():
            with pytest.raises(TypeError, match=rf"cannot pickle '.*{name}' object"):
                make_copy(obj)


@pytest.mark.parametrize("make", [
    "quarlo.runtime.model.structured.StructuredOutputError('no JSON', text='{')",
    "quarlo.mcp.protocol.MCPError(-32600, 'bad', data={'at': 1})",
    "quarlo.errors.base.QuarloError('m', code='C', details={'k': 1})",
])
def test_an_error_whose_init_differs_from_its_args_copies(make):
    import importlib

    import copy_walk

    path, _, call = make.partition("(")
    module, _, cls = path.rpartition(".")
    error = eval(cls + "(" + call, vars(importlib.import_module(module)))
    error.note = "kept"
    for how, make_copy in copy_walk.HOWS.items():
        made = make_copy(error)
        assert type(made) is type(error) and made.args == error.args and vars(made) == vars(error), how


# ---- a worker process started by spawn ----

def _adapter():
    return OpenAICompatibleProvider("sk-copy", model="m", base_url="http://127.0.0.1:9/v1")


SPAWNED = [
    lambda: FallbackProvider([_adapter(), _adapter()]),
    lambda: RateLimitedProvider(_adapter(), min_interval=0.5),
    lambda: TaggedFallback("spawned", [_adapter()]),
]


def test_a_spawn_worker_gets_working_objects():
    import copy_walk

    objects = [make() for make in SPAWNED]
    context = multiprocessing.get_context("spawn")
    with context.Pool(1) as pool:
        answers = pool.map(copy_walk.spawn_use, objects)
    for obj, (name, dead, settings) in zip(objects, answers):
        assert name == type(obj).__qualname__ and dead is None, (name, dead)
        assert settings == copy_walk.spawn_use(obj)[2]
    assert answers[1][2]["_min_interval"] == 0.5 and answers[2][2]["tag"] == "spawned"


def test_a_spawn_worker_given_a_live_object_fails_in_the_parent_with_the_refusal():
    from quarlo.core.registry import Registry

    import copy_walk

    context = multiprocessing.get_context("spawn")
    with context.Pool(1) as pool:
        with pytest.raises(TypeError, match=r"cannot pickle 'Registry' object"):
            pool.map(copy_walk.spawn_use, [Registry()])
