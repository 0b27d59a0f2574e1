import math
import random
import sys

import pytest

from quarlo.organization.policy import conditions as c

import policy_conditions_reference as ref

# Each row: condition, context, expected result.
TABLE = [
    ("", {}, True),
    (" \t ", {"x": 1}, True),
    ("name == John Smith", {"name": "John Smith"}, True),
    ("name == 'John Smith'", {"name": "John Smith"}, True),
    ("count > 5", {"count": "7"}, True),
    ("count == 7", {"count": "7"}, False),
    ("count == '7'", {"count": 7}, False),
    ("level == 1.0", {"level": 1}, True),
    ("flag == TRUE", {"flag": True}, True),
    ("flag == true", {"flag": 1}, True),
    ("flag == true", {"flag": "true"}, False),
    ("flag == 'true'", {"flag": True}, False),
    ("score > false", {"score": 0.5}, True),
    ("level > 0", {}, False),
    ("level < 0", {}, False),
    ("level == 0", {}, False),
    ("level contains 0", {}, False),
    ("level != 0", {}, True),
    ("level not_in [0]", {}, True),
    ("level in [0]", {}, False),
    ("level >= abc", {"level": 9}, False),
    ("level < inf", {"level": 9}, True),
    ("level == nan", {"level": 9}, False),
    ("level != nan", {"level": 9}, True),
    ("a.b == 1", {"a": {"b": 1}}, True),
    ("a.b == 1", {"a.b": 1}, False),
    ("a..b == 1", {"a": {"": {"b": 1}}}, True),
    ("items.0 == x", {"items": ["x"]}, False),
    ("tags == [a, b]", {"tags": ["a", "b"]}, False),
    ("tags == [a, b]", {"tags": "[a, b]"}, True),
    ("role in admin, ops", {"role": "ops"}, True),
    ("role in [admin,,ops]", {"role": "ops"}, True),
    ("role in []", {"role": "ops"}, False),
    ("role not_in []", {"role": "ops"}, True),
    ("tags in [a]", {"tags": ["a"]}, False),
    ("level in [1, 2]", {"level": True}, True),
    ("tags contains a", {"tags": ["a", "b"]}, True),
    ("name contains ad", {"name": "admin"}, True),
    ("name contains AD", {"name": "admin"}, False),
    ("name contains [5, ad]", {"name": "admin"}, False),
    ("name contains [ad, 5]", {"name": "admin"}, True),
    ("name contains ''", {"name": "x"}, True),
    ("meta contains k", {"meta": {"k": 1}}, True),
    ("level contains 1", {"level": 1}, False),
    ("n == 1_000", {"n": 1000}, True),
    ("n == 007", {"n": 7}, True),
    ("n == 0x10", {"n": "0x10"}, True),
    ("n == 1e3", {"n": 1000}, True),
    ("n == .5", {"n": 0.5}, True),
    ("n == ١٢", {"n": 12}, True),
    ("n == null", {"n": None}, False),
    ("n == null", {"n": "null"}, True),
    ("x == 'a", {"x": "'a"}, True),
    ("x == 'a\"", {"x": "'a\""}, True),
    ("x in ['a,b']", {"x": "'a"}, True),
    ("x in ['a,b']", {"x": "b'"}, True),
    ("x in [admin, ops", {"x": "[admin"}, True),
    ("x in [[1],[2]]", {"x": "[1]"}, True),
    ("x\u3000==\u3000y z", {"x": "y z"}, True),
    ("x == \u200by", {"x": "\u200by"}, True),
    ("a.b > 1", {"a": 5}, False),
]


@pytest.mark.parametrize("condition,context,expected", TABLE)
def test_table(condition, context, expected):
    assert c.evaluate_condition(condition, context) is expected
    assert c.parse(condition)(context) is expected
    assert ref.evaluate_condition(condition, context) is expected


def test_context_that_is_not_a_map_makes_fields_absent():
    assert c.evaluate_condition("x != 1", ["x"]) is True
    assert c.evaluate_condition("x == 1", None) is False
    assert c.parse("")(object()) is True


@pytest.mark.parametrize(
    "condition,message",
    [
        ("a==b", "malformed policy condition: 'a==b'"),
        ("  a==  ", "malformed policy condition: 'a=='"),
        ("word", "malformed policy condition: 'word'"),
        ("a ==b c", "unknown operator '==b' in condition: 'a ==b c'"),
        ("x IN [1]", "unknown operator 'IN' in condition: 'x IN [1]'"),
        ("x not in [1]", "unknown operator 'not' in condition: 'x not in [1]'"),
        ("x = 1", "unknown operator '=' in condition: 'x = 1'"),
        ("it's ==", "malformed policy condition: \"it's ==\""),
        ("a\tb", "malformed policy condition: 'a\\tb'"),
    ],
)
def test_policy_error(condition, message):
    with pytest.raises(c.PolicyError) as info:
        c.parse(condition)
    assert str(info.value) == message
    with pytest.raises(c.PolicyError):
        c.evaluate_condition(condition, {})


def test_policy_error_is_a_value_error_outside_the_product_hierarchy():
    from quarlo.errors.base import QuarloError

    assert issubclass(c.PolicyError, ValueError)
    assert not issubclass(c.PolicyError, QuarloError)


def test_lone_surrogates_and_nul_are_plain_characters():
    assert c.evaluate_condition("k == \ud800x", {"k": "\ud800x"}) is True
    assert c.evaluate_condition("k\ud800 == 1", {"k\ud800": 1}) is True
    assert c.evaluate_condition("k == a\x00b", {"k": "a\x00b"}) is True
    with pytest.raises(c.PolicyError, match="\\\\ud800"):
        c.parse("\ud800")


def test_huge_whole_number_under_an_ordering_operator_overflows():
    big = "9" * 400
    with pytest.raises(OverflowError):
        c.evaluate_condition(f"n > {big}", {"n": 1})
    with pytest.raises(OverflowError):
        c.evaluate_condition("n > 1", {"n": 10**400})
    assert c.evaluate_condition(f"n == {big}", {"n": int(big)}) is True


@pytest.mark.parametrize("number", ["9" * 4301, "-" + "1_" * 4300 + "1", "\u0661" * 4301])
def test_whole_number_past_the_host_digit_limit_is_a_policy_error(number):
    for condition in (f"n == {number}", f"n in [1, {number}]"):
        with pytest.raises(c.PolicyError, match="integer literal of 4301 digits exceeds the limit of 4300"):
            c.parse(condition)
    with pytest.raises(c.PolicyError):
        c._literal(number)


def test_digit_limit_follows_the_host_setting_and_spares_other_texts():
    assert c.evaluate_condition("n == " + "9" * 4300, {"n": int("9" * 4300)}) is True
    assert c._literal("9" * 4301 + "x") == "9" * 4301 + "x"
    before = sys.get_int_max_str_digits()
    sys.set_int_max_str_digits(0)
    try:
        assert c._literal("9" * 4301) == int("9" * 4301)
    finally:
        sys.set_int_max_str_digits(before)


def test_equality_errors_escape():
    class Grumpy:
        def __eq__(self, other):
            raise TypeError("no comparing")

    with pytest.raises(TypeError, match="no comparing"):
        c.evaluate_condition("x == 1", {"x": Grumpy()})


def test_predicate_is_reusable_and_module_tables():
    pred = c.parse("level >= 3")
    assert [pred({"level": n}) for n in (1, 3, 5)] == [False, True, True]
    assert list(c._COMPARISONS) == ["==", "!=", ">", ">=", "<", "<="]
    assert c._MEMBERSHIP == {"in", "not_in", "contains"}
    assert c._COMPARISONS[">"]("7", 5) is True


@pytest.mark.parametrize(
    "token",
    ["1_000", "007", "-5", "+3", "1__0", "_1", "1_", "0x10", "1e3", ".5", "5.", "1_0.5", "1._5", "1e1_0", "inf",
     "-Infinity", "NaN", "+nan", "infinit", "1e", "e1", ".", "+", "", "'x'", '"', "TRUE", "False", "١٢", "١.٥",
     " 12 ", "12\u3000", "abc", "1 2", "0b1"],
)
def test_literal_matches_python_reading(token):
    got, want = c._literal(token), ref._literal(token)
    assert type(got) is type(want)
    assert got == want or (isinstance(got, float) and math.isnan(got) and math.isnan(want))


@pytest.mark.parametrize(
    "value", ["12", " 1e3 ", "inf", "nan", "1_0", "abc", "", "١٢", None, [1], {"a": 1}, True, False, 3, 2.5, "0x1"]
)
def test_num_matches_python_reading(value):
    got, want = c._num(value), ref._num(value)
    assert got == want or (math.isnan(got) and math.isnan(want))


def test_expected_in_order_matters_and_stops_at_untestable():
    assert c.expected_in([5, "ad"], "admin") is False
    assert c.expected_in(["ad", 5], "admin") is True
    assert c.expected_in([], "admin") is False
    assert c.expected_in(["a"], None) is False
    assert c.expected_in([1], {1: "x"}) is True
    assert c.expected_in([True], [1]) is True


# Differential: random conditions and contexts against the plain-Python reading.
_FIELDS = ["a", "b", "a.b", "c.d.e", "x"]
_TOKENS = ["1", "2", "1.5", "-3", "0", "true", "False", "abc", "'abc'", "ab", "inf", "nan", "1_0", "007", ".5",
           "1e1", "'1'", "[1, 2]", "x y", "A", "''", "\"q\""]
_VALUES = [0, 1, 2, -3, 1.5, 10, 7.0, True, False, None, "abc", "1", "10", "ab", "x y", "A", "", "nan", "inf",
           [1, 2], ["abc", 1], {"abc": 1}, {"b": 1}, {"d": {"e": 2}}]


def _random_condition(rng):
    op = rng.choice(["==", "!=", ">", ">=", "<", "<=", "in", "not_in", "contains"])
    field = rng.choice(_FIELDS)
    if op in ("in", "not_in", "contains"):
        items = rng.sample(_TOKENS, rng.randint(0, 3))
        rhs = ", ".join(items)
        if rng.random() < 0.5:
            rhs = "[" + rhs + "]"
        if not rhs:
            rhs = "[]"
    else:
        rhs = rng.choice(_TOKENS)
    space = rng.choice([" ", "  ", "\t", " \u3000"])
    return f"{field}{space}{op}{space}{rhs}"


def _random_context(rng):
    ctx = {}
    for key in rng.sample(["a", "b", "c", "x", "a.b"], rng.randint(0, 5)):
        ctx[key] = rng.choice(_VALUES)
    if rng.random() < 0.3:
        ctx["c"] = {"d": {"e": rng.choice(_VALUES)}}
    return ctx


def test_differential_against_plain_python():
    rng = random.Random(20261218)
    for _ in range(5000):
        condition, context = _random_condition(rng), _random_context(rng)
        assert c.evaluate_condition(condition, context) is ref.evaluate_condition(condition, context), (
            condition,
            context,
        )


def test_differential_number_forms():
    rng = random.Random(7)
    alphabet = "0123456789_.eE+-infatyINF "
    for _ in range(5000):
        token = "".join(rng.choice(alphabet) for _ in range(rng.randint(1, 7)))
        got, want = c._literal(token), ref._literal(token)
        assert type(got) is type(want), token
        assert got == want or (isinstance(got, float) and math.isnan(got) and math.isnan(want)), token
        assert (c._num(token) == ref._num(token)) or (math.isnan(c._num(token)) and math.isnan(ref._num(token)))
