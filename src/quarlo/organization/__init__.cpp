// quarlo.organization: the multi-agent organization's public names.
#include "quarlo/organization/reexport.hpp"

namespace qo::modules {

void BindOrganization(py::module_& m) {
  using namespace qo::organization;
  m.doc() = "The multi-agent organization: its vocabulary, policy manager, extensions and telemetry names.";
  Import(m, "quarlo.organization.extensions.interfaces",
         {"CapabilityMatcherExtension", "ConflictResolverExtension", "DelegationStrategyExtension",
          "OrganizationPolicyExtension", "RoutingStrategyExtension", "TeamStrategyExtension"});
  Import(m, "quarlo.organization.extensions.registry", {"OrganizationExtensionRegistry"});
  Import(m, "quarlo.organization.observability.events", {"ORGANIZATION_EVENTS"});
  Import(m, "quarlo.organization.observability.metrics", {"ORGANIZATION_METRICS"});
  Import(m, "quarlo.organization.observability.tracing", {"OrganizationTracing"});
  Import(m, "quarlo.organization.policy.in_memory", {"InMemoryOrganizationPolicyManager"});
  Import(m, "quarlo.organization.types.enums",
         {"AgentStatus", "ConflictResolution", "DelegationStatus", "DelegationStrategy", "OrganizationStatus",
          "ResponsibilityType", "RoutingStrategy"});
  Import(m, "quarlo.organization.types.errors",
         {"AgentAlreadyExistsError", "AgentNotFoundError", "CapabilityPermissionDeniedError", "ConflictNotFoundError",
          "DelegationError", "DelegationPermissionDeniedError", "OrganizationError", "ResponsibilityNotFoundError",
          "RoutingError", "SecurityError", "TeamNotFoundError"});
  Import(m, "quarlo.organization.types.models",
         {"AgentDescriptor", "AgentLocalContext", "AgentTeam", "DelegationRequest", "DelegationResult",
          "OrganizationConfig", "OrganizationPolicies", "OrganizationRequest", "OrganizationResult", "PolicyRule",
          "Responsibility", "ResponsibilityConflict", "RoutingRequest", "RoutingResult", "SharedOrganizationContext"});
  // The in-memory context, delegation, registry, responsibility, routing, security and team services and the
  // organization manager join this list as they land.
  ExportList(m, {"AgentStatus", "ConflictResolution", "DelegationStatus", "DelegationStrategy", "OrganizationStatus",
                 "ResponsibilityType", "RoutingStrategy", "AgentAlreadyExistsError", "AgentNotFoundError",
                 "CapabilityPermissionDeniedError", "ConflictNotFoundError", "DelegationError",
                 "DelegationPermissionDeniedError", "OrganizationError", "ResponsibilityNotFoundError", "RoutingError",
                 "SecurityError", "TeamNotFoundError", "AgentDescriptor", "AgentLocalContext", "AgentTeam",
                 "DelegationRequest", "DelegationResult", "OrganizationConfig", "OrganizationPolicies",
                 "OrganizationRequest", "OrganizationResult", "PolicyRule", "Responsibility", "ResponsibilityConflict",
                 "RoutingRequest", "RoutingResult", "SharedOrganizationContext", "OrganizationExtensionRegistry",
                 "CapabilityMatcherExtension", "ConflictResolverExtension", "DelegationStrategyExtension",
                 "OrganizationPolicyExtension", "RoutingStrategyExtension", "TeamStrategyExtension",
                 "InMemoryOrganizationPolicyManager", "OrganizationTracing", "ORGANIZATION_EVENTS",
                 "ORGANIZATION_METRICS"});
}

}  // namespace qo::modules
