"""Records and enums made by the bridge behave like dataclasses and enum classes."""
import copy
import dataclasses
import enum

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
        ((), {"name": 5}, "Sample.name must be str, not int"),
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
