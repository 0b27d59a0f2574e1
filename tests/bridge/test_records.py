"""Records and enums made by the bridge behave like dataclasses and enum classes."""
import copy
import dataclasses
import enum

import pytest

from quarlo._bridge_testing import Color, Mode, Point, Sample, mode_name, next_color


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
