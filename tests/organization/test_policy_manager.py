import pytest

from quarlo.organization import InMemoryOrganizationPolicyManager, OrganizationPolicies, PolicyRule
from quarlo.organization.interfaces import OrganizationPolicyManager
from quarlo.organization.policy import conditions
from quarlo.organization.policy.rules import (
    CapabilityRule,
    DelegationRule,
    PriorityRule,
    RoutingRule,
    SecurityRule,
    TeamRule,
)


def rule(rule_id, condition="", action="allow", priority=10, rule_type="routing", enabled=True):
    return PolicyRule(rule_id=rule_id, rule_type=rule_type, condition=condition, action=action, priority=priority,
                      enabled=enabled)


@pytest.fixture
def manager():
    return InMemoryOrganizationPolicyManager()


async def test_new_manager_allows_everything_and_holds_empty_policies(manager):
    policies = await manager.get_policies()
    assert policies == OrganizationPolicies()
    assert await manager.evaluate("anything", {"x": 1}) is True
    assert isinstance(manager, OrganizationPolicyManager)


async def test_policies_record_is_held_itself_and_apart_from_rules():
    deny_all = rule("r", action="deny")
    given = OrganizationPolicies(routing_policies=[deny_all])
    manager = InMemoryOrganizationPolicyManager(given)
    assert await manager.get_policies() is given
    assert await manager.evaluate("routing", {}) is True
    other = OrganizationPolicies()
    await manager.update_policies(other)
    assert await manager.get_policies() is other
    await manager.add_rule(deny_all)
    assert other.routing_policies == []
    assert await manager.evaluate("routing", {}) is False


@pytest.mark.parametrize("first,second,expected", [(5, 10, False), (10, 5, True)])
async def test_lowest_priority_decides(manager, first, second, expected):
    await manager.add_rule(rule("deny", "x == 1", "deny", priority=first))
    await manager.add_rule(rule("allow", "x == 1", "allow", priority=second))
    assert await manager.evaluate("routing", {"x": 1}) is expected


async def test_equal_priority_ties_follow_insertion_order(manager):
    deny = rule("deny", action="deny")
    await manager.add_rule(deny)
    await manager.add_rule(rule("allow"))
    assert await manager.evaluate("routing", {}) is False
    await manager.remove_rule("deny")
    await manager.add_rule(deny)
    assert await manager.evaluate("routing", {}) is True


async def test_same_id_replaces_in_place(manager):
    await manager.add_rule(rule("a", action="deny"))
    await manager.add_rule(rule("b", action="allow"))
    await manager.add_rule(rule("a", action="permit"))
    assert list(manager._all_rules) == ["a", "b"]
    assert await manager.evaluate("routing", {}) is True


async def test_malformed_rule_is_refused_and_earlier_rule_stays(manager):
    await manager.add_rule(rule("a", action="deny"))
    with pytest.raises(conditions.PolicyError, match="malformed policy condition: 'a==b'"):
        await manager.add_rule(rule("a", "a==b", action="allow"))
    assert await manager.evaluate("routing", {}) is False


@pytest.mark.parametrize(
    "kwargs,expected",
    [
        ({"enabled": False}, True),
        ({"action": "Deny"}, True),
        ({"action": ""}, True),
        ({"rule_type": "Routing"}, True),
        ({"condition": "x == 2"}, True),
        ({"condition": "x == 1"}, False),
        ({"condition": "   "}, False),
    ],
)
async def test_selection_and_action(manager, kwargs, expected):
    fields = {"condition": "", "action": "deny"}
    fields.update(kwargs)
    await manager.add_rule(rule("r", **fields))
    assert await manager.evaluate("routing", {"x": 1}) is expected


BIG = 2**53  # past it, neighbouring whole numbers share one float


@pytest.mark.parametrize("condition, context, refused", [
    ("user_id == 42", {"user_id": "42"}, False),      # == keeps types: the whole number is not the text
    ("user_id == 42", {"user_id": 42}, True),
    ("user_id == '42'", {"user_id": "42"}, True),
    ("flag == true", {"flag": 1}, True),
    ("n > 7", {"n": "8"}, True),                      # ordering reads texts as floats
    (f"n > {BIG}", {"n": BIG + 1}, False),            # ... so BIG + 1 is not above BIG
    (f"n >= {BIG + 1}", {"n": BIG}, True),
    (f"n == {BIG}", {"n": BIG + 1}, False),           # while == stays exact
])
@pytest.mark.parametrize("make", [InMemoryOrganizationPolicyManager, "swarm"])
async def test_conditions_compare_typed_values_and_order_as_floats(make, condition, context, refused):
    if make == "swarm":
        from quarlo.swarm import InMemoryPolicyManager, PolicyRule as SwarmPolicyRule
        manager = InMemoryPolicyManager()
        await manager.add_rule(SwarmPolicyRule(rule_id="r", rule_type="routing", condition=condition, action="deny"))
    else:
        manager = make()
        await manager.add_rule(rule("r", condition, "deny"))
    assert await manager.evaluate("routing", context) is not refused


async def test_missing_field_allows_as_no_rule_matches(manager):
    await manager.add_rule(rule("r", "rol == admin", "deny"))
    assert await manager.evaluate("routing", {"role": "admin"}) is True


async def test_remove_unknown_id_is_ignored(manager):
    await manager.add_rule(rule("a", action="deny"))
    assert await manager.remove_rule("never") is None
    assert list(manager._all_rules) == ["a"]
    assert await manager.evaluate("routing", {}) is False


async def test_context_is_unchanged_and_rules_are_shared(manager):
    r = rule("r", "x == 1", "deny")
    await manager.add_rule(r)
    context = {"x": 1, "nested": {"a": 1}}
    assert await manager.evaluate("routing", context) is False
    assert context == {"x": 1, "nested": {"a": 1}}
    r.action = "allow"
    assert await manager.evaluate("routing", context) is True
    r.enabled = False
    r.action = "deny"
    assert await manager.evaluate("routing", context) is True


async def test_condition_error_escapes_even_if_a_later_rule_matches(manager):
    r = rule("r", "x == 1", "allow", priority=1)
    await manager.add_rule(r)
    await manager.add_rule(rule("s", "", "deny", priority=2))
    r.condition = "broken"
    with pytest.raises(conditions.PolicyError):
        await manager.evaluate("routing", {})


async def test_a_mapping_context_is_copied_into_a_dict(manager):
    from types import MappingProxyType

    await manager.add_rule(rule("r", "x == 1", "deny"))
    assert await manager.evaluate("routing", MappingProxyType({"x": 1})) is False


@pytest.mark.parametrize(
    "cls,name",
    [(CapabilityRule, "capability"), (DelegationRule, "delegation"), (PriorityRule, "priority"),
     (RoutingRule, "routing"), (SecurityRule, "security"), (TeamRule, "team")],
)
def test_rule_evaluators_report_enabled(cls, name):
    evaluator = cls()
    assert evaluator.name == name
    with pytest.raises(AttributeError):
        evaluator.name = "other"
    assert evaluator.evaluate(rule("r", "x == 2", "deny", rule_type="other"), {"x": 1}) is True
    assert evaluator.evaluate(rule("r", enabled=False), {}) is False


@pytest.mark.parametrize("priority", ["1", 1.5, None])
async def test_a_priority_of_another_kind_is_refused_naming_it(manager, priority):
    await manager.add_rule(rule("r", priority=priority))
    with pytest.raises(TypeError, match="^PolicyRule priority must be an int"):
        await manager.evaluate("routing", {})
