// quarlo.organization.types: the organization's vocabulary (enumerations, errors, records).
#include "quarlo/organization/reexport.hpp"

namespace qo::modules {

void BindOrganizationTypes(py::module_& m) {
  using namespace qo::organization;
  m.doc() = "The organization's vocabulary: enumerations, errors and records.";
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
  ExportList(m, {"AgentStatus", "ConflictResolution", "DelegationStatus", "DelegationStrategy", "OrganizationStatus",
                 "ResponsibilityType", "RoutingStrategy", "AgentAlreadyExistsError", "AgentNotFoundError",
                 "CapabilityPermissionDeniedError", "ConflictNotFoundError", "DelegationError",
                 "DelegationPermissionDeniedError", "OrganizationError", "ResponsibilityNotFoundError", "RoutingError",
                 "SecurityError", "TeamNotFoundError", "AgentDescriptor", "AgentLocalContext", "AgentTeam",
                 "DelegationRequest", "DelegationResult", "OrganizationConfig", "OrganizationPolicies",
                 "OrganizationRequest", "OrganizationResult", "PolicyRule", "Responsibility", "ResponsibilityConflict",
                 "RoutingRequest", "RoutingResult", "SharedOrganizationContext"});
}

}  // namespace qo::modules
