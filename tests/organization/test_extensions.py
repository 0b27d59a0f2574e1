import pytest

from quarlo.organization import extensions as x

KINDS = ["routing_strategy", "delegation_strategy", "capability_matcher", "policy", "team_strategy",
         "conflict_resolver"]
INTERFACES = [x.RoutingStrategyExtension, x.DelegationStrategyExtension, x.CapabilityMatcherExtension,
              x.OrganizationPolicyExtension, x.TeamStrategyExtension, x.ConflictResolverExtension]


def named(base, text):
    return type("Ext", (base,), {"name": lambda self: text})()


@pytest.mark.parametrize("base", INTERFACES)
def test_interfaces_need_only_name(base):
    with pytest.raises(TypeError):
        base()
    with pytest.raises(TypeError):
        type("NoName", (base,), {})()
    assert named(base, "round").name() == "round"


def test_registry_files_by_kind_and_exact_name():
    reg = x.OrganizationExtensionRegistry()
    for kind in KINDS:
        assert getattr(reg, "get_" + kind)("") is None
    first, second = named(x.RoutingStrategyExtension, "primary"), named(x.RoutingStrategyExtension, "primary")
    reg.register_routing_strategy(first)
    reg.register_routing_strategy(second)
    assert reg.get_routing_strategy("primary") is second
    assert reg.get_routing_strategy("Primary") is None and reg.get_routing_strategy(" primary") is None
    assert all(getattr(reg, "get_" + k)("primary") is None for k in KINDS if k != "routing_strategy")
    team = named(x.TeamStrategyExtension, "")
    reg.register_policy(team)
    reg.register_team_strategy(team)
    assert reg.get_policy("") is team and reg.get_team_strategy("") is team
    reg.register_conflict_resolver(first)
    assert reg.get_conflict_resolver("primary") is first


def test_failing_name_changes_nothing():
    class Broken:
        def name(self):
            raise RuntimeError("boom")

    reg = x.OrganizationExtensionRegistry()
    with pytest.raises(RuntimeError, match="boom"):
        reg.register_policy(Broken())
    with pytest.raises(AttributeError):
        reg.register_policy(object())
    assert reg.get_policy("boom") is None
