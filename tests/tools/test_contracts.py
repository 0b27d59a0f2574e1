import copy
import datetime
import gc
import pickle
from unittest import mock

import pytest

from quarlo.tools import (ToolCapability, ToolCategory, ToolContract, ToolDescriptor, ToolDiscoveryQuery,
                          ToolPermission, ToolRuntimeResult, ValidationResult)


def test_for_tool_builds_permission_text():
    assert ToolPermission.for_tool("calculator") == "tool:calculator:read"
    assert ToolPermission.for_tool("calculator", "execute") == "tool:calculator:execute"
    assert type(ToolPermission.for_tool("a:b")) is str
    assert ToolPermission.for_tool("a:b", "x") == "tool:a:b:x"


def test_enumerations_are_their_strings():
    assert ToolCategory("file_system") is ToolCategory.FILE_SYSTEM
    assert ToolPermission.ALL == "tool:*"
    assert [m.value for m in ToolCategory] == ["computation", "network", "database", "file_system", "shell", "custom"]
    assert [m.value for m in ToolPermission] == ["tool:execute", "tool:register", "tool:admin", "tool:audit", "tool:*"]
    with pytest.raises(ValueError):
        ToolCategory("unknown")


def test_descriptor_defaults_are_fresh():
    before = datetime.datetime.now(datetime.timezone.utc)
    d = ToolDescriptor("calc", "1.0", ToolCategory.COMPUTATION, "registry", "Adds")
    after = datetime.datetime.now(datetime.timezone.utc)
    assert d.input_schema == {} and d.output_schema == {}
    assert d.capabilities == ToolCapability()
    assert d.required_permissions == [] and d.tags == [] and d.secrets == [] and d.author == ""
    assert d.enabled is True and d.deprecated is False and d.avg_latency_ms == 0.0
    assert d.is_deterministic is True and d.supports_streaming is False and d.supports_cancellation is True
    assert d.cost_per_invocation == 0.0 and d.cost_per_token == 0.0 and d.required is False
    assert before <= d.created_at <= d.updated_at <= after
    assert d.created_at.tzinfo is not None and d.created_at.utcoffset() == datetime.timedelta(0)
    other = ToolDescriptor("x", "1", ToolCategory.CUSTOM, "p", "d")
    d.tags.append("math")
    assert other.tags == []
    d.name = "renamed"
    assert d.name == "renamed"



@pytest.mark.parametrize("steps", [
    [0.25, 0.25, 0.25, 0.25, 0.25],          # within a second and into the next
    [86_400.0, 1e-6, 31 * 86_400.0, 0.5],    # a day, a microsecond, a month, half a second
    [366 * 86_400.0, 3_600.0],               # past a year's end
])
def test_descriptor_time_stamps_are_the_clock_at_each_making(clock, steps):
    epoch = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
    for step in steps:
        clock.advance(step)
        d = ToolDescriptor("calc", "1.0", ToolCategory.COMPUTATION, "registry", "Adds")
        now = epoch + datetime.timedelta(microseconds=round(clock.wall() * 1e6))
        assert d.created_at == d.updated_at == now, (step, d.created_at, now)

def test_a_descriptors_default_capability_is_its_own_and_made_as_the_class_makes_it():
    a = ToolDescriptor("a", "1", ToolCategory.CUSTOM, "p", "d")
    b = ToolDescriptor("b", "1", ToolCategory.CUSTOM, "p", "d")
    assert a.capabilities == b.capabilities == ToolCapability() and a.capabilities is not b.capabilities
    assert type(a.capabilities) is ToolCapability and not gc.is_tracked(a.capabilities)
    assert repr(a.capabilities) == repr(ToolCapability())
    # A constructor replaced on the class makes the default too.
    real_init = ToolCapability.__init__
    made = []

    def init(self, *args, **kwargs):
        made.append(kwargs)
        real_init(self, *args, **kwargs)

    with mock.patch.object(ToolCapability, "__init__", init):
        c = ToolDescriptor("c", "1", ToolCategory.CUSTOM, "p", "d")
    assert made == [{}] and c.capabilities == ToolCapability()
    assert ToolDescriptor("d", "1", ToolCategory.CUSTOM, "p", "d").capabilities == ToolCapability() and made == [{}]


def test_many_descriptors_give_the_collector_no_empty_lists():
    # A provider lists thousands: their unread empty lists are nothing the collector walks (each
    # descriptor, its schema and its capabilities are); a list read or passed in is the descriptor's
    # own as before.
    from quarlo.tools import ToolRegistry

    def many():
        return [ToolDescriptor("t%d" % i, "1.0", ToolCategory.CUSTOM, "srv", "d",
                               input_schema={"type": "object", "properties": {}}) for i in range(1000)]

    many()  # what the first ones load
    gc.collect()
    before = {id(o) for o in gc.get_objects()}
    made = many()

    def new_tracked():
        return sum(1 for o in gc.get_objects() if id(o) not in before)

    assert new_tracked() <= 3 * len(made) + 100  # (a few the interpreter makes meanwhile)
    registry = ToolRegistry()
    for d in made[:10]:
        registry.register_descriptor(d)
    assert [d.name for d in registry.search("t3")] == ["t3"]
    # The search read their tags without making them.
    assert not any(type(r) is list for d in made[:10] for r in gc.get_referents(d))
    tags = ["x"]
    d = ToolDescriptor("x", "1", ToolCategory.CUSTOM, "p", "d", tags=tags)
    assert d.tags is tags and gc.is_tracked(d)
    first = made[0]
    first.secrets.append("s")
    assert first.secrets == ["s"] and copy.copy(first).secrets == ["s"] and pickle.loads(pickle.dumps(first)) == first
    assert [x.required_permissions for x in made[:2]] == [[], []] and made[1].secrets == []


def test_a_descriptors_capability_and_atomic_fields_are_nothing_the_collector_walks():
    # A provider lists thousands of descriptors: the collector's walk of each visits its input
    # schema, not its texts, flags, times and capability record (which it does not walk at all), nor
    # an output schema no one has read.
    schema = {"type": "object", "properties": {"path": {"type": "string"}}}
    d = ToolDescriptor("t", "1.0", ToolCategory.CUSTOM, "srv", "Reads", input_schema=schema)
    assert not gc.is_tracked(d.capabilities) and not gc.is_tracked(ToolCapability(max_concurrent=4))
    assert gc.is_tracked(d)
    assert [r for r in gc.get_referents(d) if r is not ToolDescriptor] == [schema]
    d.output_schema["x"] = [d]
    assert any(r is d.output_schema for r in gc.get_referents(d))
    assert d == copy.copy(d) and descriptor().output_schema == {} and descriptor().output_schema is not d.output_schema


class Freed:
    names: list = []

    def __init__(self, name):
        self.name = name

    def __del__(self):
        Freed.names.append(self.name)


def descriptor(**fields):
    return ToolDescriptor("t", "1.0", ToolCategory.CUSTOM, "srv", "d", **fields)


def through_a_capability():
    held = [Freed("x")]
    held.append(ToolCapability(read_only=held))


def through_a_descriptors_capability():
    d = descriptor(capabilities=ToolCapability(read_only=[Freed("x")]))
    d.capabilities.read_only.append(d)


def through_a_schema():
    d = descriptor()
    d.input_schema["back"] = [d, Freed("x")]


def through_a_text_field_set_later():
    d = descriptor()
    d.author = [d, Freed("x")]


def through_an_output_schema():
    d = descriptor()
    d.output_schema["back"] = [d, Freed("x")]


def through_a_copy():
    d = copy.copy(descriptor(capabilities=ToolCapability(cost_per_token=[Freed("x")])))
    d.capabilities.cost_per_token.append(d)


@pytest.mark.parametrize("make", [through_a_capability, through_a_descriptors_capability, through_a_schema,
                                  through_an_output_schema, through_a_text_field_set_later, through_a_copy])
def test_a_cycle_through_a_descriptor_or_a_capability_is_collected(make):
    # What the collector is spared may never hide a cycle a caller makes through these records.
    Freed.names = []
    make()
    gc.collect()
    assert Freed.names == ["x"]


def test_capability_is_immutable_and_hashable():
    c = ToolCapability()
    assert (c.read_only, c.destructive, c.max_concurrent, c.cost_per_invocation) == (True, False, 1, 0.0)
    with pytest.raises(Exception):
        c.read_only = False
    assert ToolCapability(cost_per_invocation=0.5) == ToolCapability(cost_per_invocation=0.5)
    assert hash(ToolCapability(cost_per_invocation=0.5)) == hash(ToolCapability(cost_per_invocation=0.5))
    assert {ToolCapability(): 1}[ToolCapability()] == 1


def test_runtime_result_defaults():
    r = ToolRuntimeResult("c1", "calc", True)
    assert (r.output, r.output_type, r.error_code, r.error_message, r.error_details) == (None, "unknown", None, None, None)
    assert (r.provider, r.execution_id, r.latency_ms, r.retries, r.metadata) == ("", "", 0.0, 0, {})
    assert (r.permission_checked, r.validation_performed, r.cache_hit) == (False, False, False)
    assert r == ToolRuntimeResult(call_id="c1", tool_name="calc", success=True)


def test_other_records():
    q = ToolDiscoveryQuery()
    assert (q.name, q.category, q.provider, q.capabilities, q.tags, q.enabled, q.search_text, q.top_k) == (
        None, None, None, None, [], True, None, None)
    v = ValidationResult(True)
    assert (v.valid, v.error, v.error_code, v.coerced_values) == (True, None, None, {})
    c = ToolContract("n", "1", "d")
    assert c.category is ToolCategory.CUSTOM and c.input_defaults == {} and c.examples == []
    with pytest.raises(TypeError):
        ToolDescriptor("only-name")
