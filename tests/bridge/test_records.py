"""Records and enums made by the bridge behave like dataclasses and enum classes."""
import copy
import dataclasses
import enum
import gc
import importlib
import pickle
import subprocess
import sys
import weakref

import pytest

from quarlo._bridge_testing import Color, Mode, Point, Sample, mode_name, next_color, sample_count, sample_from_cpp


def test_construction_defaults_and_fresh_containers():
    a = Sample("a")
    assert (a.name, a.count, a.ratio, a.meta, a.items, a.note, a.tags, a.extra) == ("a", 1, 0.5, {}, [], None, [], None)
    b = Sample("b")
    a.meta["k"] = 1
    a.items.append(2)
    assert b.meta == {} and b.items == []
    given = {"x": 1}
    c = Sample(name="c", meta=given, count=3)
    assert c.meta is given and c.count == 3


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((), {}, "Sample.__init__() missing 1 required positional argument: 'name'"),
        (("a",), {"name": "b"}, "Sample.__init__() got multiple values for argument 'name'"),
        (("a",), {"bogus": 1}, "Sample.__init__() got an unexpected keyword argument 'bogus'"),
        (tuple(range(9)), {}, "Sample.__init__() takes from 2 to 9 positional arguments but 10 were given"),
        ((), {"name": 5}, "Sample.name must be str, not int (5)"),
    ],
)
def test_argument_errors_use_python_texts(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        Sample(*args, **kwargs)
    assert str(info.value) == message


def test_missing_several_arguments():
    with pytest.raises(TypeError, match=r"missing 1 required positional argument: 'x'"):
        Point()


def test_equality_repr_hash_and_copy():
    assert Sample("a") == Sample("a")
    assert Sample("a") != Sample("a", count=2)
    assert Sample("a") != "a"
    assert repr(Sample("a", note="n")) == (
        "Sample(name='a', count=1, ratio=0.5, meta={}, items=[], note='n', tags=[], extra=None)"
    )
    with pytest.raises(TypeError, match="unhashable type: 'Sample'"):
        hash(Sample("a"))
    s = Sample("a", tags=["x"])
    s2 = copy.copy(s)
    assert s2 == s and s2 is not s
    assert Sample.__match_args__[:2] == ("name", "count")


# The methods every record class has, called the wrong way: Python's own texts, naming the class
# whose method it is (each class its own), and the text signature inspect reads.
@pytest.mark.parametrize(
    "cls, method, args, kwargs, message",
    [
        (Sample, "__repr__", (), {}, "Sample.__repr__() missing 1 required positional argument: 'self'"),
        (Point, "__repr__", (1, 2), {}, "Point.__repr__() takes 1 positional argument but 2 were given"),
        (Sample, "__eq__", (Sample("a"),), {}, "Sample.__eq__() missing 1 required positional argument: 'arg0'"),
        (Point, "__eq__", (), {}, "Point.__eq__() missing 2 required positional arguments: 'self' and 'arg0'"),
        (Sample, "__copy__", (), {"self": 1}, "Sample.__copy__() got some positional-only arguments passed as "
                                              "keyword arguments: 'self'"),
        (Point, "__reduce__", (1,), {"bogus": 1}, "Point.__reduce__() got an unexpected keyword argument 'bogus'"),
        (Sample, "__deepcopy__", (1, 2, 3), {}, "Sample.__deepcopy__() takes 2 positional arguments but 3 were given"),
        (Point, "__field_types__", (1,), {}, "Point.__field_types__() takes 0 positional arguments but 1 was given"),
    ],
)
def test_record_methods_called_wrongly_raise_python_texts(cls, method, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        getattr(cls, method)(*args, **kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize("method", ["__repr__", "__eq__", "__copy__", "__reduce__", "__deepcopy__"])
@pytest.mark.parametrize("other", [5, Point(1, 2)], ids=["int", "another record"])
def test_record_methods_refuse_an_instance_of_another_class(method, other):
    # Called through the class, a method reads no fields of an object that is not its instance.
    args = {"__eq__": (other,), "__deepcopy__": ({},)}.get(method, ())
    with pytest.raises(TypeError, match=f"does not apply to a '{type(other).__name__}' object"):
        getattr(Sample, method)(other, *args)


def test_record_methods_state_their_signatures_and_module():
    import inspect

    assert str(inspect.signature(Sample.__repr__)) == "(self, /)"
    assert str(inspect.signature(Sample.__deepcopy__)) == "(self, arg0, /)"
    assert str(inspect.signature(Sample.__field_types__)) == "()"
    assert Sample.__eq__.__doc__ is None and Sample.__eq__.__module__ == Sample.__module__
    assert Sample.__field_types__.__doc__.startswith("The declared type of each field")
    assert isinstance(Sample.__field_types__(), dict)


def test_frozen_record():
    p = Point(1, 2)
    assert hash(p) == hash(Point(1, 2))
    with pytest.raises(dataclasses.FrozenInstanceError):
        p.x = 5
    assert repr(p) == "Point(x=1, y=2)"


def test_assignment_checks_types():
    s = Sample("a")
    s.count = 7
    assert s.count == 7
    with pytest.raises(TypeError, match="Sample.count must be int, not str"):
        s.count = "seven"
    # A text field refuses a lone surrogate by name, in the constructor and on assignment alike.
    with pytest.raises(UnicodeEncodeError, match="Sample.name holds a lone surrogate"):
        Sample("a\ud800")
    with pytest.raises(UnicodeEncodeError, match="Sample.name holds a lone surrogate"):
        s.name = "\udc80"
    assert s.name == "a"


def test_string_enum_and_plain_enum():
    assert issubclass(Color, enum.StrEnum)
    assert Color.RED == "red" and str(Color.RED) == "red" and Color("green") is Color.GREEN
    assert next_color(Color.RED) is Color.GREEN
    assert next_color("green") is Color.RED
    assert issubclass(Mode, enum.Enum) and not issubclass(Mode, str)
    assert Mode.FAST != "fast"
    assert mode_name(Mode.SAFE) == "safe"
    with pytest.raises(TypeError):
        mode_name("safe")
    assert Color.__module__ == "quarlo._bridge_testing"


def test_cycle_through_a_record_is_collected():
    import gc
    import weakref

    class Node:
        pass

    node = Node()
    s = Sample("cycle", meta={"node": node})
    node.sample = s
    ref = weakref.ref(node)
    del node, s
    gc.collect()
    assert ref() is None


class Held:
    """A value whose lifetime shows when a record lets go of it."""


def test_record_made_in_cpp_is_a_full_record():
    held = Held()
    s = sample_from_cpp("a", ["t"], held)
    assert type(s) is Sample and isinstance(s, Sample)
    assert s == Sample("a", tags=["t"], extra=held)
    assert repr(s) == f"Sample(name='a', count=1, ratio=0.5, meta={{}}, items=[], note=None, tags=['t'], extra={held!r})"
    s.count = 4
    assert sample_count(s) == 4 and s.count == 4
    with pytest.raises(TypeError, match="Sample.count must be int, not str"):
        s.count = "four"
    twin = copy.copy(s)
    assert twin == s and twin is not s and type(twin) is Sample
    twin.tags.append("u")
    assert s.tags == ["t"]
    with pytest.raises(TypeError, match="unhashable type: 'Sample'"):
        hash(s)


def test_calling_init_again_never_leaks():
    import weakref

    held = Held()
    ref = weakref.ref(held)
    made_in_cpp = sample_from_cpp("a", [], held)
    made_in_python = Sample("a", extra=held)
    del held
    made_in_cpp.__init__("b", count=9)  # takes the new values, as a dataclass does
    assert (made_in_cpp.name, sample_count(made_in_cpp), made_in_cpp.extra) == ("b", 9, None)
    made_in_python.__init__("b", count=9)
    del made_in_python
    assert ref() is None


def test_dropping_a_record_releases_its_fields():
    import weakref

    held = Held()
    ref = weakref.ref(held)
    records = [sample_from_cpp(str(i), ["x"] * i, held) for i in range(50)] + [Sample("p", extra=held)]
    del held
    assert ref() is not None
    record_ref = weakref.ref(records[0])
    del records
    assert ref() is None and record_ref() is None


def test_python_subclass_of_a_record():
    class Tagged(Sample):
        def label(self):
            return f"{self.name}:{self.count}"

    t = Tagged("x", count=3)
    t.free = "kept in the subclass's dict"
    assert t.label() == "x:3" and sample_count(t) == 3 and t.free.startswith("kept")
    assert t == t and t != Sample("x", count=3)
    assert repr(t).endswith(".Tagged(name='x', count=3, ratio=0.5, meta={}, items=[], note=None, tags=[], extra=None)")


def test_cycle_through_a_record_made_in_cpp_is_collected():
    import gc
    import weakref

    node = Held()
    s = sample_from_cpp("cycle", [], node)
    node.sample = s
    s.meta["self"] = s
    ref = weakref.ref(node)
    del node, s
    gc.collect()
    assert ref() is None


# Constructor calls across record kinds (untyped fields, typed fields, lazy containers, a checked
# constructor): positional, keyword, missing, surplus, repeated and unknown arguments, and a value
# of the wrong type, each with Python's own exception type and text.
def _record_classes():
    from quarlo.core.types import Message
    from quarlo.memory import MemoryRecord
    from quarlo.runtime.policy import BudgetPolicy
    from quarlo.runtime.workflow.contracts import NodeOutput, WorkflowContext

    return {"NodeOutput": NodeOutput, "Message": Message, "MemoryRecord": MemoryRecord,
            "WorkflowContext": WorkflowContext, "BudgetPolicy": BudgetPolicy, "Point": Point, "Sample": Sample}


@pytest.mark.parametrize("name, args, kwargs, error, message", [
    ("NodeOutput", (), {}, TypeError,
     "NodeOutput.__init__() missing 2 required positional arguments: 'node_name' and 'success'"),
    ("NodeOutput", ("a",), {}, TypeError, "NodeOutput.__init__() missing 1 required positional argument: 'success'"),
    ("NodeOutput", ("a", True, 1, 2, 3, 4, 5, 6), {}, TypeError,
     "NodeOutput.__init__() takes from 3 to 8 positional arguments but 9 were given"),
    ("NodeOutput", ("a",), {"node_name": "b"}, TypeError,
     "NodeOutput.__init__() got multiple values for argument 'node_name'"),
    ("NodeOutput", ("a", True), {"bogus": 1}, TypeError,
     "NodeOutput.__init__() got an unexpected keyword argument 'bogus'"),
    ("NodeOutput", (), {"success": 1}, TypeError,
     "NodeOutput.__init__() missing 1 required positional argument: 'node_name'"),
    ("Message", (), {}, TypeError, "Message.__init__() missing 2 required positional arguments: 'role' and 'content'"),
    ("Message", tuple(range(20)), {}, TypeError,
     "Message.__init__() takes from 3 to 4 positional arguments but 21 were given"),
    ("MemoryRecord", (1,), {}, TypeError,
     "MemoryRecord.__init__() missing 7 required positional arguments: 'content', 'memory_type', 'tenant', "
     "'version', 'metadata', 'created_at', and 'updated_at'"),
    ("MemoryRecord", ("x",), {"bogus": 1}, TypeError,
     "MemoryRecord.__init__() got an unexpected keyword argument 'bogus'"),
    ("MemoryRecord", tuple(range(40)), {}, TypeError,
     "MemoryRecord.__init__() takes from 9 to 36 positional arguments but 41 were given"),
    ("WorkflowContext", ("a", "b"), {}, TypeError,
     "WorkflowContext.__init__() missing 1 required positional argument: 'input'"),
    ("BudgetPolicy", (), {"max_retries": -1}, ValueError, "BudgetPolicy max_retries must be 0 or more, got -1"),
    ("BudgetPolicy", (), {"max_retries": "x"}, TypeError, "BudgetPolicy.max_retries must be int, not str ('x')"),
    ("BudgetPolicy", (1, 2, 3, 4, 5), {}, TypeError,
     "BudgetPolicy.__init__() takes from 1 to 5 positional arguments but 6 were given"),
    ("BudgetPolicy", (5,), {"max_tokens_per_request": 1}, TypeError,
     "BudgetPolicy.__init__() got multiple values for argument 'max_tokens_per_request'"),
    ("Point", (1, 2, 3), {}, TypeError, "Point.__init__() takes from 2 to 3 positional arguments but 4 were given"),
    ("Point", (1,), {"z": 3}, TypeError, "Point.__init__() got an unexpected keyword argument 'z'"),
    ("Sample", (), {"name": 5}, TypeError, "Sample.name must be str, not int (5)"),
])
def test_constructor_errors_across_record_kinds(name, args, kwargs, error, message):
    cls = _record_classes()[name]
    with pytest.raises(error) as info:
        cls(*args, **kwargs)
    assert type(info.value) is error and str(info.value) == message


def test_a_keyword_with_a_nul_names_no_field():
    from quarlo.runtime.workflow.contracts import NodeOutput

    with pytest.raises(TypeError, match="^NodeOutput.__init__\\(\\) got an unexpected keyword argument 'output"):
        NodeOutput("a", True, **{"output\x00x": 1})


def test_constructor_arguments_and_defaults_by_every_call_form():
    import functools

    from quarlo.runtime.workflow.contracts import NodeOutput

    given = {"k": 1}
    forms = [
        NodeOutput("a", True, given),
        NodeOutput(node_name="a", success=True, output=given),
        NodeOutput(*("a", True), **{"output": given}),
        functools.partial(NodeOutput, "a")(True, output=given),  # a call with a tuple and a dict
    ]
    for out in forms:
        assert (out.node_name, out.success, out.error, out.duration_ms, out.waiting) == ("a", True, None, 0.0, False)
        assert out.output is given and out.metadata == {}
    first, second = NodeOutput("a", True), NodeOutput("a", True)
    assert first.output == {} and first.output is not second.output and first.metadata is not second.metadata


def test_a_constructor_replaced_by_a_checking_wrapper_still_checks():
    from quarlo.runtime.policy import BudgetPolicy

    assert BudgetPolicy(max_retries=2).max_retries == 2
    for call in (lambda: BudgetPolicy(max_cost_per_request=-0.5), lambda: BudgetPolicy(-1)):
        with pytest.raises(ValueError, match="must be 0 or more"):
            call()


def test_a_record_holding_no_python_object_is_not_tracked():
    from quarlo.runtime.policy import BudgetPolicy

    class Sub(Point):
        pass

    point = Point(1, 2)
    for r in (point, Point(x=1), BudgetPolicy(), copy.copy(point), copy.deepcopy(point),
              pickle.loads(pickle.dumps(point))):
        assert not gc.is_tracked(r), r
    # An instance dict or a field holding an object may close a cycle: those stay tracked.
    assert gc.is_tracked(Sub(1, 2)) and gc.is_tracked(Sample("a"))
    sub = Sub(1, 2)
    sub.me = sub
    gone = weakref.ref(sub)
    del sub
    gc.collect()
    assert gone() is None


# Freeing records: the bound class frees its own instances; a Python subclass keeps the ordinary path.

_FINALISER_SCRIPT = """
import copy, gc, pickle, weakref
from quarlo._bridge_testing import Sample, sample_from_cpp

class Finaliser:  # a field value whose finaliser runs Python code that uses the record class being freed
    def __init__(self, log):
        self.log = log
    def __del__(self):
        gc.collect()
        fresh = Sample("inner", extra=[1])
        self.log.append((Sample.__qualname__, fresh.name, fresh.extra, copy.copy(fresh) == fresh))

def rebuilt(value):  # rebuilt through the class call, as pickle does
    r = pickle.loads(pickle.dumps(Sample("a")))
    r.extra = value
    return r

class Sub(Sample):
    pass

for make in (lambda v: Sample("a", extra=v), lambda v: sample_from_cpp("a", [], v), rebuilt,
             lambda v: Sub("a", extra=v)):
    log, seen = [], []
    r = make(Finaliser(log))
    ref = weakref.ref(r, lambda gone: seen.append(Sample("cb").name))
    del r
    assert ref() is None and seen == ["cb"], seen
    assert log == [("Sample", "inner", [1], True)], log
print("freed")
"""


def test_a_record_freed_while_a_field_finaliser_collects_and_uses_its_class():
    # In a child process: a record the collector could still see while it was being freed crashed it.
    done = subprocess.run([sys.executable, "-c", _FINALISER_SCRIPT], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0 and done.stdout.strip() == "freed", done.stderr[-2000:]


def test_a_deep_chain_of_records_frees_without_overflowing_the_stack():
    script = (
        "from quarlo._bridge_testing import Sample, sample_from_cpp\n"
        "head = None\n"
        "for i in range(100_000):\n"
        "    head = Sample('n', extra=head) if i % 2 else sample_from_cpp('n', [], head)\n"
        "del head\n"
        "print('freed')\n"
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0 and done.stdout.strip() == "freed", done.stderr[-2000:]


def test_a_python_subclass_keeps_its_own_dealloc_and_attributes():
    freed = []

    class Sub(Sample):
        def __del__(self):
            freed.append((self.name, self.tag.name, type(self).__name__))

    class Marker:
        pass

    field_value, attribute_value = Marker(), Marker()
    s = Sub("s", extra=field_value)
    s.tag = Sample("t")
    s.other = attribute_value
    refs = [weakref.ref(field_value), weakref.ref(attribute_value), weakref.ref(s)]
    assert copy.copy(s).other is attribute_value
    del s, field_value, attribute_value
    assert freed == [("s", "t", "Sub")] * 2 and [r() for r in refs] == [None, None, None]  # the copy, then s


def _class(module, name):
    return lambda: getattr(importlib.import_module(module), name)


# (class, required arguments, {field: value written}, {field: bad value}): every field kind the kit
# stores. An instance of the class itself is read and written in place, one of a Python subclass
# through the field's accessors; the two must agree on values, identity and errors.
FIELD_KINDS = [
    (_class("quarlo._bridge_testing", "Sample"), {"name": "a"},
     {"name": "b", "count": 7, "ratio": 2.5, "meta": {"k": 1}, "items": [1], "note": "n", "tags": ["x"],
      "extra": ("any", "value")},
     {"name": 5, "count": "7", "ratio": "x", "note": 3, "tags": 3}),
    (_class("quarlo._bridge_testing", "Point"), {"x": 1}, {}, {"x": 2}),
    (_class("quarlo.core.types", "Request"), {"id": "r1"}, {"metadata": {"m": 1}}, {}),
    (_class("quarlo.runtime.evaluation.types", "ToolContext"), {}, {"tool_calls": [{"c": 1}], "tool_metrics": {"n": 2}},
     {}),
    (_class("quarlo.runtime.knowledge.contracts", "KnowledgeChunk"), {"id": "c1", "content": "text", "source_id": "s1", "source_title": "t", "chunk_index": 0, "score": 0.5},
     {"embedding": [0.5, 0.25], "metadata": {"p": 1}, "score": 0.75}, {}),
]


def _outcome(action):
    try:
        return ("ok", action())
    except Exception as error:  # the refusal itself is what is compared
        return (type(error), str(error))


@pytest.mark.parametrize("cls, required, writes, bad", FIELD_KINDS,
                         ids=["Sample", "frozen Point", "Request", "ToolContext", "KnowledgeChunk"])
def test_field_reads_and_writes_agree_between_a_record_and_a_subclass(cls, required, writes, bad):
    cls = cls()
    plain, sub = cls(**required), type("Sub", (cls,), {})(**required)
    names = cls.__match_args__
    assert [getattr(plain, n) for n in names] == [getattr(sub, n) for n in names]
    for name in names:  # a dict made on first read is kept: the same object on every read
        if isinstance(getattr(plain, name), dict):
            assert getattr(plain, name) is getattr(plain, name)
    for name, value in writes.items():
        setattr(plain, name, value)
        setattr(sub, name, value)
        assert getattr(plain, name) == getattr(sub, name) == value
        if isinstance(value, dict):
            assert getattr(plain, name) is value
    for name, value in bad.items():
        refused = _outcome(lambda: setattr(plain, name, value))
        assert refused[0] != "ok" and refused == _outcome(lambda: setattr(sub, name, value)), refused
    deleted = _outcome(lambda: delattr(plain, names[0]))
    assert deleted[0] in (AttributeError, dataclasses.FrozenInstanceError)
    assert deleted == _outcome(lambda: delattr(sub, names[0]))
    assert [getattr(plain, n) for n in names] == [getattr(sub, n) for n in names]
    # Reads through the class's descriptors give the same docstrings on both.
    assert [getattr(cls, n).__doc__ for n in names] == [getattr(type(sub), n).__doc__ for n in names]


def test_copies_and_records_made_in_cpp_follow_the_untracked_rule():
    from quarlo.runtime.model.contracts import ChatMessage

    message = ChatMessage(role="user", content="hi")
    assert not gc.is_tracked(message)
    assert not gc.is_tracked(copy.copy(message))
    holding = ChatMessage(role="user", content={"parts": []})
    assert gc.is_tracked(holding) and gc.is_tracked(copy.copy(holding))
