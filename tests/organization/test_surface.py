import quarlo.organization as org
import quarlo.organization.config
import quarlo.organization.errors as org_errors
from quarlo.organization import extensions, interfaces, observability, policy, types
from quarlo.organization.policy import rules
from quarlo.organization.types import enums, models
from quarlo.organization.types import errors as type_errors

TYPES = ["AgentStatus", "ConflictResolution", "DelegationStatus", "DelegationStrategy", "OrganizationStatus",
         "ResponsibilityType", "RoutingStrategy", "AgentAlreadyExistsError", "AgentNotFoundError",
         "CapabilityPermissionDeniedError", "ConflictNotFoundError", "DelegationError",
         "DelegationPermissionDeniedError", "OrganizationError", "ResponsibilityNotFoundError", "RoutingError",
         "SecurityError", "TeamNotFoundError", "AgentDescriptor", "AgentLocalContext", "AgentTeam", "DelegationRequest",
         "DelegationResult", "OrganizationConfig", "OrganizationPolicies", "OrganizationRequest", "OrganizationResult",
         "PolicyRule", "Responsibility", "ResponsibilityConflict", "RoutingRequest", "RoutingResult",
         "SharedOrganizationContext"]


def test_types_package():
    assert types.__all__ == TYPES
    assert org.__all__[:33] == TYPES
    for name in TYPES:
        assert getattr(types, name) is getattr(org, name)
    assert org.OrganizationConfig is models.OrganizationConfig
    assert org.OrganizationConfig is not quarlo.organization.config.OrganizationConfig
    assert org.DelegationStrategy is enums.DelegationStrategy


SERVICES = ["InMemoryOrganizationContextManager", "InMemoryDelegationEngine", "OrganizationExtensionRegistry",
            "CapabilityMatcherExtension", "ConflictResolverExtension", "DelegationStrategyExtension",
            "OrganizationPolicyExtension", "RoutingStrategyExtension", "TeamStrategyExtension", "OrganizationManager",
            "InMemoryOrganizationManager", "InMemoryOrganizationPolicyManager", "InMemoryAgentRegistry",
            "InMemoryResponsibilityManager", "InMemoryCapabilityRouter", "InMemoryOrganizationSecurityManager",
            "InMemoryTeamManager", "OrganizationTracing", "ORGANIZATION_EVENTS", "ORGANIZATION_METRICS"]


def test_organization_exports_in_order():
    assert org.__all__ == TYPES + SERVICES
    assert all(hasattr(org, name) for name in org.__all__)


def test_errors_are_one_set():
    assert org_errors.__all__ == sorted(org_errors.__all__) and len(org_errors.__all__) == 11
    for name in org_errors.__all__:
        assert getattr(org_errors, name) is getattr(type_errors, name) is getattr(org, name)


def test_interfaces_package_and_exclusions():
    assert interfaces.__all__ == ["AgentRegistry", "CapabilityRouter", "DelegationEngine", "OrganizationContextManager",
                                  "OrganizationPolicyManager", "OrganizationSecurityManager", "ResponsibilityManager",
                                  "TeamManager"]
    for name in interfaces.__all__:
        assert name not in org.__all__ and not hasattr(org, name)
    assert "InMemoryOrganizationPolicyManager" not in interfaces.__all__


def test_other_packages():
    assert policy.__all__ == ["InMemoryOrganizationPolicyManager"]
    assert rules.__all__ == ["CapabilityRule", "DelegationRule", "PriorityRule", "RoutingRule", "SecurityRule",
                             "TeamRule"]
    assert extensions.__all__ == ["OrganizationExtensionRegistry", "RoutingStrategyExtension",
                                  "DelegationStrategyExtension", "CapabilityMatcherExtension",
                                  "OrganizationPolicyExtension", "TeamStrategyExtension", "ConflictResolverExtension"]
    assert observability.__all__ == ["ORGANIZATION_EVENTS", "ORGANIZATION_METRICS", "OrganizationTracing"]
    for package in (policy, extensions, observability):
        for name in package.__all__:
            assert getattr(org, name) is getattr(package, name)
            assert name in org.__all__
    bound = {n for n, v in vars(org).items() if not n.startswith("_") and not isinstance(v, type(org))}
    assert set(org.__all__) == bound
