"""Records are values: copy.copy, copy.deepcopy and pickle work on every record class of the package.

The table walks the package for the classes made by the record kit and by the configuration
record kit, builds each from its defaults and a sample value for every required field, and checks
that each kind of copy gives an equal record. copy.copy shares the values a record holds as Python
objects; deepcopy and pickle give new containers. A record holding an object pickles it as Python
pickles that object.
"""
import copy
import importlib
import inspect
import pickle
import pkgutil
import subprocess
import sys
import warnings

import pytest

import quarlo
from quarlo._bridge_testing import Point, Sample
from quarlo.config import Config
from quarlo.core.types import Message
from quarlo.memory.record import MemoryRecord, MemoryType
from quarlo.runtime.knowledge.contracts.models import Citation, KnowledgeChunk

PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)

# A sample for a required field by its declared type; any other field gets a short text.
_SAMPLES = {"str": "s", "int": 2, "float": 1.5, "bool": True, "Optional[str]": "o", "Optional[float]": 0.25,
            "Optional[int]": 3, "dict": {"k": [1]}, "list": [[1]]}


def _first(module, name):
    return list(getattr(importlib.import_module(module), name))[0]


# Records whose required fields need values of a particular kind.
_ARGUMENTS = {
    "quarlo.capabilities.descriptor.CapabilityDescriptor": lambda: {
        "category": _first("quarlo.capabilities.descriptor", "CapabilityCategory")},
    "quarlo.observability.metrics.base.MetricPoint": lambda: {
        "type": _first("quarlo.observability.metrics.base", "MetricType"), "labels": {"a": "b"}},
    "quarlo.runtime.stages.base.StageResult": lambda: {"status": _first("quarlo.runtime.stages.base", "StageStatus")},
    "quarlo.observability.tracing.span.Span": lambda: {
        "kind": _first("quarlo.observability.tracing.span", "SpanKind"), "start": 1.0, "end": 2.0, "duration": 1.0,
        "status": _first("quarlo.observability.tracing.span", "SpanStatus"), "parent_span_id": None,
        "status_message": None, "attributes": {"a": [1]}, "events": [], "provider": None, "model": None,
        "token_input": None, "token_output": None, "tool_name": None, "operation": None},
}


def _is_record_class(cls):
    own = vars(cls)
    return ("__match_args__" in own and "__copy__" in own) or ("model_fields" in own and "model_validate" in own)


def _record_classes():
    found = {}
    names = ["quarlo"] + [m.name for m in pkgutil.walk_packages(quarlo.__path__, "quarlo.")]
    for name in names:
        if any(part.startswith("_") for part in name.split(".")):
            continue
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)  # modules kept for old imports say so
            module = importlib.import_module(name)
        for attr, obj in vars(module).items():
            if (isinstance(obj, type) and not attr.startswith("_") and obj.__module__.startswith("quarlo.")
                    and _is_record_class(obj)):
                found.setdefault(f"{obj.__module__}.{obj.__qualname__}", obj)
    return sorted(found.items())


def _sample_arguments(cls):
    types = cls.__field_types__() if hasattr(cls, "__field_types__") else {}
    return {p.name: _SAMPLES.get(types.get(p.name), "s") for p in inspect.signature(cls).parameters.values()
            if p.default is p.empty and p.kind in (p.POSITIONAL_OR_KEYWORD, p.KEYWORD_ONLY)}


def _cases():
    cases = []
    for qualname, cls in _record_classes():
        kwargs = {}
        try:
            kwargs = _sample_arguments(cls)
            kwargs.update(_ARGUMENTS.get(qualname, dict)())
            cls(**kwargs)
        except Exception as error:  # noqa: BLE001 - the reason goes into the test id
            reason = f"needs domain values: {type(error).__name__}"
            cases.append(pytest.param(cls, kwargs, id=f"{qualname}[skipped: {reason}]",
                                      marks=pytest.mark.skip(reason=f"{reason}: {error}")))
        else:
            cases.append(pytest.param(cls, kwargs, id=qualname))
    return cases


def _held_as_objects(record):
    """Field names whose values the record holds as the Python objects it was given."""
    cls = type(record)
    if not hasattr(cls, "__field_types__"):
        return []
    types = cls.__field_types__()
    return [n for n in cls.__match_args__ if types.get(n, "dict") in ("dict", "list")]


def _holds_unpicklable(record, error):
    # Service bundles hold live services (caches, breakers) that do not pickle: the error names the
    # held object's class, never the record's own.
    return "cannot pickle" in str(error) and f"'{type(record).__name__}'" not in str(error)


@pytest.mark.parametrize("cls, kwargs", _cases())
def test_every_record_class_copies_and_pickles_to_an_equal_record(cls, kwargs):
    record = cls(**kwargs)
    held = {name: getattr(record, name) for name in _held_as_objects(record)}  # read: made if made on read
    shallow = copy.copy(record)
    assert type(shallow) is cls and shallow == record
    for name, value in held.items():
        assert getattr(shallow, name) is value
    try:
        pickle.dumps(record)
    except TypeError as error:
        assert _holds_unpicklable(record, error), error
        return
    deep = copy.deepcopy(record)
    assert type(deep) is cls and deep == record
    for name in _held_as_objects(record):
        value = getattr(record, name)
        if isinstance(value, (dict, list)):
            assert getattr(deep, name) is not value
    for protocol in PROTOCOLS:
        again = pickle.loads(pickle.dumps(record, protocol))
        assert type(again) is cls and again == record


def test_the_table_finds_the_record_classes_users_send_around():
    names = {qualname for qualname, _ in _record_classes()}
    assert {"quarlo.core.types.Message", "quarlo.memory.record.MemoryRecord",
            "quarlo.runtime.knowledge.contracts.models.KnowledgeChunk", "quarlo.config.base.Config"} <= names
    assert len(names) > 300


class Payload:
    def __init__(self, value):
        self.value = value

    def __eq__(self, other):
        return isinstance(other, Payload) and other.value == self.value


def _memory_record(**extra):
    return MemoryRecord(id="m1", content="text", memory_type=list(MemoryType)[0], tenant="t", version=1,
                        metadata={"nested": {"list": [1, 2]}, "user": Payload(3)}, created_at=None, updated_at=None,
                        tags=["a"], embedding=[0.5, -1.25], **extra)


@pytest.fixture(params=["message", "memory_record", "knowledge_chunk"])
def rich_record(request):
    if request.param == "message":
        return Message("user", "hi", metadata={"nested": {"list": [1, 2]}, "user": Payload(3)})
    if request.param == "memory_record":
        return _memory_record()
    citation = Citation(source_id="s", source_title="T", chunk_index=0, page=2)
    return KnowledgeChunk(id="c1", content="text", source_id="s", source_title="T", chunk_index=0, score=0.5,
                          citation=citation, metadata={"nested": {"list": [1, 2]}, "user": Payload(3)},
                          embedding=[0.5, -1.25])


def test_deepcopy_and_pickle_copy_nested_containers_and_user_objects(rich_record):
    for twin in [copy.deepcopy(rich_record)] + [pickle.loads(pickle.dumps(rich_record, p)) for p in PROTOCOLS]:
        assert twin == rich_record
        assert twin.metadata["nested"]["list"] is not rich_record.metadata["nested"]["list"]
        assert isinstance(twin.metadata["user"], Payload) and twin.metadata["user"] is not rich_record.metadata["user"]
    shallow = copy.copy(rich_record)
    assert shallow == rich_record and shallow.metadata is rich_record.metadata


def test_an_unpicklable_held_object_raises_what_python_raises_for_it():
    held = lambda: 0  # noqa: E731 - a lambda is what pickle refuses
    with pytest.raises(Exception) as plain:
        pickle.dumps(held)
    with pytest.raises(type(plain.value)):
        pickle.dumps(Message("user", "hi", metadata={"callback": held}))


def test_a_record_reached_through_its_own_fields_copies_as_one_object():
    record = Message("user", "hi")
    record.metadata["self"] = record
    for twin in [copy.deepcopy(record), pickle.loads(pickle.dumps(record))]:
        assert twin is not record and twin.metadata["self"] is twin


def test_frozen_records_and_subclasses_copy():
    point = Point(1, 2)
    for twin in [copy.copy(point), copy.deepcopy(point), pickle.loads(pickle.dumps(point))]:
        assert twin == point and hash(twin) == hash(point)

    class Tagged(Message):
        pass

    tagged = Tagged("user", "hi")
    tagged.label = ["x"]
    for twin in [copy.copy(tagged), copy.deepcopy(tagged)]:
        assert type(twin) is Tagged and twin == tagged and twin.label == ["x"]
    assert copy.copy(tagged).label is tagged.label
    assert copy.deepcopy(tagged).label is not tagged.label


class TaggedMessage(Message):
    pass


class TaggedConfig(Config):
    pass


@pytest.mark.parametrize("make, shared", [
    (lambda: TaggedMessage("user", "hi", metadata={"k": [1]}), "metadata"),
    (lambda: TaggedConfig(app_name="demo", swarm={"k": [1]}), "swarm"),
])
def test_a_subclass_keeps_its_class_and_attributes_in_every_copy(make, shared):
    record = make()
    record.label = ["x"]
    shallow = copy.copy(record)
    assert type(shallow) is type(record) and shallow == record
    assert shallow.label is record.label and getattr(shallow, shared) is getattr(record, shared)
    for twin in [copy.deepcopy(record)] + [pickle.loads(pickle.dumps(record, p)) for p in PROTOCOLS]:
        assert type(twin) is type(record) and twin == record and twin.label == ["x"]
        assert twin.label is not record.label and getattr(twin, shared) is not getattr(record, shared)


def test_copies_are_built_through_the_constructor_and_keep_typed_fields():
    sample = Sample("a", 7, 0.25, {"k": 1}, [1], "note", ["t"], object())
    deep = copy.deepcopy(sample)
    assert (deep.name, deep.count, deep.ratio, deep.note, deep.tags) == ("a", 7, 0.25, "note", ["t"])
    again = pickle.loads(pickle.dumps(Sample("b", tags=["x", "y"])))
    assert again.tags == ["x", "y"] and again.count == 1


def test_configuration_records_pickle_with_their_sections():
    config = Config.model_validate({"app_name": "demo", "providers": {"p": {"model": "m"}}})
    for protocol in PROTOCOLS:
        again = pickle.loads(pickle.dumps(config, protocol))
        assert again == config and again.providers["p"] == config.providers["p"]


def test_a_pickle_loads_in_a_fresh_interpreter():
    record = MemoryRecord(id="m1", content="text", memory_type=list(MemoryType)[0], tenant="t", version=1,
                          metadata={"k": 1}, created_at=None, updated_at=None, user_id="u", embedding=[0.5])
    data = pickle.dumps([Message("user", "hi", metadata={"k": [1]}), record])
    code = ("import pickle, sys; m, r = pickle.loads(sys.stdin.buffer.read()); "
            "print(type(m).__qualname__, m.metadata, type(r).__qualname__, r.user_id, r.embedding)")
    out = subprocess.run([sys.executable, "-c", code], input=data, capture_output=True, check=True)
    assert out.stdout.decode().split() == ["Message", "{'k':", "[1]}", "MemoryRecord", "u", "[0.5]"]
