import random
import types

import pytest

from quarlo.runtime.knowledge.filters import FILTER_OPS, _COMBINATORS, is_op_dict, matches


def reference(metadata, filters):
    """A plain reading of the filter language, for differential testing."""
    if not filters:
        return True
    return _node(metadata, filters)


def _node(metadata, node):
    combinators = [k for k in node if k in ("and", "or", "not")]
    if combinators:
        if len(combinators) < len(node):
            raise ValueError(
                f"Cannot mix boolean combinator keys ({sorted(combinators)}) with plain field keys in the same "
                f"filter dict: {sorted(node)}"
            )
        for key, operand in node.items():
            if key == "and":
                ok = all(_node(metadata, sub) for sub in operand)
            elif key == "or":
                ok = any(_node(metadata, sub) for sub in operand)
            else:
                ok = not _node(metadata, operand)
            if not ok:
                return False
        return True
    return all(_one(metadata.get(field), cond) for field, cond in node.items())


def _one(actual, cond):
    if not (isinstance(cond, dict) and cond and all(isinstance(k, str) and k in FILTER_OPS for k in cond)):
        return actual == cond
    for op, expected in cond.items():
        if op == "ne":
            if actual == expected:
                return False
        elif op in ("in", "not_in"):
            try:
                inside = actual in expected
            except TypeError:
                if op == "in":
                    return False
                continue
            if inside == (op == "not_in"):
                return False
        else:
            if actual is None:
                return False
            try:
                if op == "gt":
                    ok = actual > expected
                elif op == "gte":
                    ok = actual >= expected
                elif op == "lt":
                    ok = actual < expected
                else:
                    ok = actual <= expected
            except TypeError:
                return False
            if not ok:
                return False
    return True


VALUES = [None, True, False, 0, 1, 2, 1.0, 2.5, -3, "a", "ab", "b", "", [1, 2], [1], ["a"], [], {"x": 1}, {}]
FIELDS = ["n", "s", "t"]


def random_condition(rng):
    if rng.random() < 0.4:
        return rng.choice(VALUES)
    ops = rng.sample(sorted(FILTER_OPS), rng.randint(1, 2))
    cond = {op: rng.choice(VALUES) for op in ops}
    if rng.random() < 0.1:
        cond["eq"] = 1  # not an operator: the whole mapping becomes a plain value
    return cond


def random_filter(rng, depth=0):
    if depth < 3 and rng.random() < 0.45:
        kind = rng.choice(["and", "or", "not", "and+or"])
        if kind == "not":
            return {"not": random_filter(rng, depth + 1)}
        if kind == "and+or":
            return {"or": [random_filter(rng, depth + 1)], "and": [random_filter(rng, depth + 1)]}
        return {kind: [random_filter(rng, depth + 1) for _ in range(rng.randint(0, 3))]}
    node = {f: random_condition(rng) for f in rng.sample(FIELDS, rng.randint(0, 2))}
    if depth and rng.random() < 0.05:
        node["or"] = []  # a mixed node: an error only where evaluation reaches it
    return node


def outcome(fn, metadata, filters):
    try:
        return fn(metadata, filters)
    except ValueError as e:
        return ("ValueError", str(e))


def test_random_filters_against_the_reference():
    rng = random.Random(11)
    for _ in range(4000):
        filters = random_filter(rng)
        metadata = {f: rng.choice(VALUES) for f in rng.sample(FIELDS, rng.randint(0, 3))}
        assert outcome(matches, metadata, filters) == outcome(reference, metadata, filters), (metadata, filters)


@pytest.mark.parametrize(
    "metadata, filters, expected",
    [
        ({}, None, True),
        ({}, {}, True),
        ({"a": 1}, {}, True),
        ({}, {"status": "active"}, False),
        ({"status": None}, {"status": "active"}, False),
        ({}, {"status": None}, True),
        ({"status": None}, {"status": None}, True),
        ({"tags": ["a", "b"]}, {"tags": ["a", "b"]}, True),
        ({"tags": ["b", "a"]}, {"tags": ["a", "b"]}, False),
        ({"tags": "a"}, {"tags": ["a", "b"]}, False),
        ({"n": {}}, {"n": {}}, True),
        ({"n": 2}, {"n": {"gt": 1, "eq": 2}}, False),
        ({"n": 3}, {"n": {"gt": 1, "lt": 5}}, True),
        ({"n": 4.5}, {"n": {"gt": 1, "lt": 5}}, True),
        ({"n": 5}, {"n": {"gt": 1, "lt": 5}}, False),
        ({"n": 1}, {"n": {"gt": 1, "lt": 5}}, False),
        ({}, {"n": {"gte": 3}}, False),
        ({"n": None}, {"n": {"gte": 3}}, False),
        ({"n": "5"}, {"n": {"gte": 3}}, False),
        ({"n": 3.0}, {"n": {"gte": 3}}, True),
        ({"n": True}, {"n": {"gte": 3}}, False),
        ({"flag": True}, {"flag": 1}, True),
        ({"flag": 1.0}, {"flag": 1}, True),
        ({}, {"n": {"ne": 3}}, True),
        ({}, {"n": {"ne": None}}, False),
        ({}, {"n": {"in": [1, 2]}}, False),
        ({}, {"n": {"in": [None, 1]}}, True),
        ({"n": 1}, {"n": {"in": 5}}, False),
        ({"n": 1}, {"n": {"not_in": 5}}, True),
        ({"s": "cd"}, {"s": {"in": "abcdef"}}, True),
        ({"s": 3}, {"s": {"in": "abcdef"}}, False),
        ({"s": 3}, {"s": {"not_in": "abc"}}, True),
        ({"k": "x"}, {"k": {"in": {"x": 1}}}, True),
        ({"k": 1}, {"k": {"in": {"x": 1}}}, False),
        ({"k": [1]}, {"k": {"in": {"x": 1}}}, False),
        ({"l": [1, "a"]}, {"l": {"lt": [1, 2]}}, False),
        ({"l": [1]}, {"l": {"lt": [1, 2]}}, True),
        ({}, {"and": []}, True),
        ({}, {"or": []}, False),
        ({}, {"not": {}}, False),
        ({"a": 1}, {"or": [{"a": 1}, {"b": 2, "or": []}]}, True),
        ({"a": 2, "b": 2}, {"not": {"a": 1}, "and": [{"b": 2}]}, True),
        ({"a": 1, "b": 2}, {"not": {"a": 1}, "and": [{"b": 2}]}, False),
        (types.MappingProxyType({"a": 1}), {"a": 1}, True),
    ],
)
def test_language_cases(metadata, filters, expected):
    assert matches(metadata, filters) is expected


def test_mixed_node_message():
    with pytest.raises(ValueError) as err:
        matches({}, {"and": [{"a": 1}], "status": "x"})
    assert str(err.value) == (
        "Cannot mix boolean combinator keys (['and']) with plain field keys in the same filter dict: "
        "['and', 'status']"
    )
    with pytest.raises(ValueError):
        matches({"a": 2}, {"or": [{"a": 1}, {"b": 2, "or": []}]})


@pytest.mark.parametrize("filters", [{"not": 5}, {"not": None}, {"and": None}, {"or": 3}])
def test_wrongly_shaped_operands(filters):
    with pytest.raises(TypeError):
        matches({}, filters)


def test_first_failing_field_stops_evaluation():
    class Loud:
        def __eq__(self, other):
            raise AssertionError("evaluated")

    assert matches({"a": 1}, {"a": 2, "b": Loud()}) is False


def test_deep_nesting_fails_cleanly():
    node = {}
    for _ in range(100_000):
        node = {"not": node}
    with pytest.raises(RecursionError):
        matches({}, node)


def test_constants_and_is_op_dict():
    assert FILTER_OPS == frozenset({"ne", "in", "not_in", "gt", "gte", "lt", "lte"})
    assert _COMBINATORS == frozenset({"and", "or", "not"})
    assert is_op_dict({"gt": 1}) and not is_op_dict({}) and not is_op_dict({"gt": 1, 2: 3})
    assert not is_op_dict([("gt", 1)]) and not is_op_dict({"GT": 1})


class _BoolFails:
    def __init__(self, error):
        self.error = error

    def __bool__(self):
        raise self.error


class _Compares:
    """A value whose comparisons answer with an object whose truth cannot be taken."""

    def __init__(self, error):
        self.error = error

    def __eq__(self, other):
        return _BoolFails(self.error)

    __gt__ = __lt__ = __ge__ = __le__ = __eq__
    __hash__ = None


@pytest.mark.parametrize("cond", [1, {"eq": 1}, {"gt": 1}, {"lte": 1}])
def test_a_comparison_whose_truth_raises_raises(cond):
    with pytest.raises(LookupError, match="^no truth$"):
        matches({"a": _Compares(LookupError("no truth"))}, {"a": cond})


@pytest.mark.parametrize("cond, expected", [({"gt": 1}, False), ({"lt": 1}, False)])
def test_an_ordering_whose_truth_is_a_type_error_does_not_hold(cond, expected):
    assert matches({"a": _Compares(TypeError("unorderable"))}, {"a": cond}) is expected
