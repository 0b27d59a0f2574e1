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


def test_huge_whole_number_under_an_ordering_operator_overflows_naming_the_field():
    big = "9" * 400
    with pytest.raises(OverflowError, match="^field 'n': the right-hand side of > is a whole number beyond"):
        c.evaluate_condition(f"n > {big}", {"n": 1})
    with pytest.raises(OverflowError, match="^field 'a.n': the value compared by <= is a whole number beyond"):
        c.parse("a.n <= 1")({"a": {"n": 10**400}})
    assert c.evaluate_condition(f"n == {big}", {"n": int(big)}) is True
    # Past 2**53 the float reading is approximate, not an error.
    assert c.evaluate_condition(f"n > {2**53}", {"n": 2**53 + 1}) is False


class LookAlikeRule:
    """A rule read by its attributes: the swarm manager's path for records that are no PolicyRule."""

    def __init__(self, **fields):
        self.__dict__.update(fields)


def policy_managers():
    from quarlo.organization import InMemoryOrganizationPolicyManager, PolicyRule
    from quarlo.swarm import InMemoryPolicyManager, PolicyRule as SwarmPolicyRule

    return [
        pytest.param(InMemoryOrganizationPolicyManager, PolicyRule, id="organization"),
        pytest.param(InMemoryPolicyManager, SwarmPolicyRule, id="swarm"),
        pytest.param(InMemoryPolicyManager, LookAlikeRule, id="swarm-look-alike"),
    ]


BIG = "9" * 400


@pytest.mark.parametrize("make_manager, make_rule", policy_managers())
@pytest.mark.parametrize(
    "condition, context, outcome",
    [
        ("x > 1", {"x": 10**400}, "the value compared by >"),
        ("x < 1", {"x": -(10**400)}, "the value compared by <"),
        (f"x >= {BIG}", {"x": 1}, "the right-hand side of >="),
        (f"x <= -{BIG}", {"x": 10**400}, "the value compared by <="),
        ("a.b > 0", {"a": {"b": 10**5000}}, "the value compared by >"),
        # Floats compare as they always have, infinite ones included.
        ("x > 1", {"x": math.inf}, False),
        ("x < 1", {"x": -math.inf}, False),
        ("x > 1e400", {"x": 10**300}, True),
    ],
    ids=["value", "negative-value", "literal", "value-first", "nested-field", "inf", "minus-inf", "inf-literal"],
)
async def test_managers_name_the_rule_and_field_of_a_whole_number_beyond_a_float(
        make_manager, make_rule, condition, context, outcome):
    manager = make_manager()
    await manager.add_rule(make_rule(rule_id="cap", rule_type="t", condition=condition, action="deny", priority=1,
                                     enabled=True, metadata={}))
    if isinstance(outcome, bool):
        assert await manager.evaluate("t", context) is outcome
        return
    field = condition.split()[0]
    with pytest.raises(c.PolicyError) as info:
        await manager.evaluate("t", context)
    assert str(info.value) == (
        f"policy rule 'cap', field '{field}': {outcome} is a whole number beyond the range of a float (magnitude "
        "above 1.8e308); the ordering operators (>, >=, <, <=) read both sides as floats")
