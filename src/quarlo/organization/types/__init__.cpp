// quarlo.organization.types: the organization's vocabulary (enumerations, errors, records).
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Gathers the public names of three sibling modules into one package namespace and defines no
// class of its own. Enumerations, errors and records are imported by name in turn, and the
// combined set is then declared as the package's exports.
void BindOrganizationTypes(py::module_& m) {
  using qo::py::ImportNames;
  using qo::py::SetExports;
  m.doc() = "The organization's vocabulary: enumerations, errors and records.";
  // The names are plain texts, so the C++ compiler cannot notice a class renamed in its own
  // module; the lists here have to be changed by hand along with it.
  ImportNames(m, "quarlo.organization.types.enums",
         {"AgentStatus", "ConflictResolution", "DelegationStatus", "DelegationStrategy", "OrganizationStatus",
          "ResponsibilityType", "RoutingStrategy"});
  ImportNames(m, "quarlo.organization.types.errors",
         {"AgentAlreadyExistsError", "AgentNotFoundError", "CapabilityPermissionDeniedError", "ConflictNotFoundError",
          "DelegationError", "DelegationPermissionDeniedError", "OrganizationError", "ResponsibilityNotFoundError",
          "RoutingError", "SecurityError", "TeamNotFoundError"});
  ImportNames(m, "quarlo.organization.types.models",
         {"AgentDescriptor", "AgentLocalContext", "AgentTeam", "DelegationRequest", "DelegationResult",
          "OrganizationConfig", "OrganizationPolicies", "OrganizationRequest", "OrganizationResult", "PolicyRule",
          "Responsibility", "ResponsibilityConflict", "RoutingRequest", "RoutingResult", "SharedOrganizationContext"});
  // Repeats the 7, 11 and 15 names imported above, 33 in the same order. A name added to one of
  // the imports needs an entry here as well to be exported.
  SetExports(m, {"AgentStatus", "ConflictResolution", "DelegationStatus", "DelegationStrategy", "OrganizationStatus",
                 "ResponsibilityType", "RoutingStrategy", "AgentAlreadyExistsError", "AgentNotFoundError",
                 "CapabilityPermissionDeniedError", "ConflictNotFoundError", "DelegationError",
                 "DelegationPermissionDeniedError", "OrganizationError", "ResponsibilityNotFoundError", "RoutingError",
                 "SecurityError", "TeamNotFoundError", "AgentDescriptor", "AgentLocalContext", "AgentTeam",
                 "DelegationRequest", "DelegationResult", "OrganizationConfig", "OrganizationPolicies",
                 "OrganizationRequest", "OrganizationResult", "PolicyRule", "Responsibility", "ResponsibilityConflict",
                 "RoutingRequest", "RoutingResult", "SharedOrganizationContext"});
}

}  // namespace qo::modules
