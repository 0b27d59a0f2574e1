import inspect

import pytest

from quarlo.organization import interfaces
from quarlo.organization.interfaces import delegation as delegation_module

OPERATIONS = {
    "CapabilityRouter": ["route", "match"],
    "DelegationEngine": ["delegate", "escalate", "retry", "cancel"],
    "OrganizationContextManager": ["get_shared", "update_shared", "get_local", "update_local", "merge"],
    "OrganizationPolicyManager": ["get_policies", "update_policies", "add_rule", "remove_rule", "evaluate"],
    "AgentRegistry": ["register", "unregister", "get", "update", "all", "find_by_capability", "count"],
    "TeamManager": ["create", "disband", "add", "remove", "set_lead", "get", "get_agent_team", "all"],
    "ResponsibilityManager": ["assign", "revoke", "get_responsibilities", "find_owner", "detect_conflicts",
                              "resolve_conflict"],
    "OrganizationSecurityManager": ["check_delegation_permission", "check_agent_permission",
                                    "check_organization_access", "validate_delegation_chain", "audit_log"],
}


async def _noop(self, *args, **kwargs):
    return None


@pytest.mark.parametrize("name,ops", OPERATIONS.items())
def test_interfaces_are_abstract_and_async(name, ops):
    cls = getattr(interfaces, name)
    assert set(cls.__abstractmethods__) == set(ops)
    assert all(inspect.iscoroutinefunction(getattr(cls, op)) for op in ops)
    with pytest.raises(TypeError):
        cls()
    for missing in ops:
        partial = type("Partial", (cls,), {op: _noop for op in ops if op != missing})
        with pytest.raises(TypeError):
            partial()
    assert type("Full", (cls,), {op: _noop for op in ops})() is not None


def test_signatures():
    sig = inspect.signature(interfaces.AgentRegistry.all)
    assert list(sig.parameters) == ["self", "domain", "status", "tenant"]
    assert sig.parameters["tenant"].kind is inspect.Parameter.KEYWORD_ONLY
    sig = inspect.signature(interfaces.OrganizationSecurityManager.check_delegation_permission)
    assert sig.parameters["capability"].default is None
    assert list(inspect.signature(interfaces.OrganizationSecurityManager.check_organization_access).parameters) == [
        "self", "organization_id", "agent_id"]
    assert list(inspect.signature(interfaces.ResponsibilityManager.detect_conflicts).parameters) == ["self"]


def test_delegation_strategy_is_structural():
    class Shaped:
        @property
        def name(self):
            return "mine"

        async def execute(self, request, executor):
            return await executor(request)

    class NoExecute:
        name = "x"

    assert isinstance(Shaped(), delegation_module.DelegationStrategy)
    assert not isinstance(NoExecute(), delegation_module.DelegationStrategy)
    assert delegation_module.DelegationExecutor is not None
    import quarlo.organization as org

    assert org.DelegationStrategy is not delegation_module.DelegationStrategy
