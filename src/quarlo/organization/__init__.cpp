// quarlo.organization: the multi-agent organization's public names.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Defines nothing of its own: it gathers names from the submodules and then lists them for export.
// While the imports run, the package is only partly filled, so a submodule loaded from here cannot
// yet count on finding the later names in the package and should import them from the module that
// defines them.
void BindOrganization(py::module_& m) {
  using qo::py::ImportNames;
  using qo::py::SetExports;
  m.doc() = "The multi-agent organization: its vocabulary, directory, router, delegation engine, managers and telemetry names.";
  // Imports run in this order, so the modules a fresh interpreter loads come in this order too.
  ImportNames(m, "quarlo.organization.context.in_memory", {"InMemoryOrganizationContextManager"});
  // Importing a dotted name loads its parent packages first, so the line above also runs the
  // `context` package, which imports the same class for itself.
  ImportNames(m, "quarlo.organization.delegation.in_memory", {"InMemoryDelegationEngine"});
  // The extension interfaces are loaded ahead of the registry module that follows.
  ImportNames(m, "quarlo.organization.extensions.interfaces",
         {"CapabilityMatcherExtension", "ConflictResolverExtension", "DelegationStrategyExtension",
          "OrganizationPolicyExtension", "RoutingStrategyExtension", "TeamStrategyExtension"});
  ImportNames(m, "quarlo.organization.extensions.registry", {"OrganizationExtensionRegistry"});
  // The manager's interface name and its in-memory implementation come from two separate modules;
  // both are exported.
  ImportNames(m, "quarlo.organization.manager", {"OrganizationManager"});
  ImportNames(m, "quarlo.organization.manager_impl", {"InMemoryOrganizationManager"});
  ImportNames(m, "quarlo.organization.observability.events", {"ORGANIZATION_EVENTS"});
  ImportNames(m, "quarlo.organization.observability.metrics", {"ORGANIZATION_METRICS"});
  ImportNames(m, "quarlo.organization.observability.tracing", {"OrganizationTracing"});
  ImportNames(m, "quarlo.organization.policy.in_memory", {"InMemoryOrganizationPolicyManager"});
  ImportNames(m, "quarlo.organization.registry.in_memory", {"InMemoryAgentRegistry"});
  ImportNames(m, "quarlo.organization.responsibility.in_memory", {"InMemoryResponsibilityManager"});
  ImportNames(m, "quarlo.organization.routing.in_memory", {"InMemoryCapabilityRouter"});
  ImportNames(m, "quarlo.organization.security.in_memory", {"InMemoryOrganizationSecurityManager"});
  ImportNames(m, "quarlo.organization.team.in_memory", {"InMemoryTeamManager"});
  // The vocabulary comes last in this list, yet parts of it are loaded earlier: the in-memory
  // context module imports `types.models` itself. For a module already loaded, these lines only
  // fetch the names.
  ImportNames(m, "quarlo.organization.types.enums",
         {"AgentStatus", "ConflictResolution", "DelegationStatus", "DelegationStrategy", "OrganizationStatus",
          "ResponsibilityType", "RoutingStrategy"});
  ImportNames(m, "quarlo.organization.types.errors",
         {"AgentAlreadyExistsError", "AgentNotFoundError", "CapabilityPermissionDeniedError", "ConflictNotFoundError",
          "DelegationError", "DelegationPermissionDeniedError", "OrganizationError", "ResponsibilityNotFoundError",
          "RoutingError", "SecurityError", "TeamNotFoundError"});
  // The OrganizationConfig taken here is the one of `types.models`. The module
  // `quarlo.organization.config` binds a separate type under the same name, so an instance of one
  // is not an instance of the other.
  ImportNames(m, "quarlo.organization.types.models",
         {"AgentDescriptor", "AgentLocalContext", "AgentTeam", "DelegationRequest", "DelegationResult",
          "OrganizationConfig", "OrganizationPolicies", "OrganizationRequest", "OrganizationResult", "PolicyRule",
          "Responsibility", "ResponsibilityConflict", "RoutingRequest", "RoutingResult", "SharedOrganizationContext"});
  // Grouped by kind and not in import order: enums, errors and records first, then the managers,
  // extensions and telemetry names. Each name imported above appears here once. A new public name
  // needs both an import and an entry here; with the import alone, a star import would leave it
  // out.
  SetExports(m, {"AgentStatus", "ConflictResolution", "DelegationStatus", "DelegationStrategy", "OrganizationStatus",
                 "ResponsibilityType", "RoutingStrategy", "AgentAlreadyExistsError", "AgentNotFoundError",
                 "CapabilityPermissionDeniedError", "ConflictNotFoundError", "DelegationError",
                 "DelegationPermissionDeniedError", "OrganizationError", "ResponsibilityNotFoundError", "RoutingError",
                 "SecurityError", "TeamNotFoundError", "AgentDescriptor", "AgentLocalContext", "AgentTeam",
                 "DelegationRequest", "DelegationResult", "OrganizationConfig", "OrganizationPolicies",
                 "OrganizationRequest", "OrganizationResult", "PolicyRule", "Responsibility", "ResponsibilityConflict",
                 "RoutingRequest", "RoutingResult", "SharedOrganizationContext", "InMemoryOrganizationContextManager",
                 "InMemoryDelegationEngine", "OrganizationExtensionRegistry", "CapabilityMatcherExtension",
                 "ConflictResolverExtension", "DelegationStrategyExtension", "OrganizationPolicyExtension",
                 "RoutingStrategyExtension", "TeamStrategyExtension", "OrganizationManager",
                 "InMemoryOrganizationManager", "InMemoryOrganizationPolicyManager", "InMemoryAgentRegistry",
                 "InMemoryResponsibilityManager", "InMemoryCapabilityRouter", "InMemoryOrganizationSecurityManager",
                 "InMemoryTeamManager", "OrganizationTracing", "ORGANIZATION_EVENTS", "ORGANIZATION_METRICS"});
}

}  // namespace qo::modules
