// quarlo.organization.errors: the organization's exception family under a second path.
#include "quarlo/organization/reexport.hpp"

namespace qo::modules {

void BindOrganizationErrors(py::module_& m) {
  using namespace qo::organization;
  m.doc() = "The organization's exception family (the classes of quarlo.organization.types.errors).";
  Import(m, "quarlo.organization.types.errors",
         {"AgentAlreadyExistsError", "AgentNotFoundError", "CapabilityPermissionDeniedError", "ConflictNotFoundError",
          "DelegationError", "DelegationPermissionDeniedError", "OrganizationError", "ResponsibilityNotFoundError",
          "RoutingError", "SecurityError", "TeamNotFoundError"});
  ExportList(m, {"AgentAlreadyExistsError", "AgentNotFoundError", "CapabilityPermissionDeniedError",
                 "ConflictNotFoundError", "DelegationError", "DelegationPermissionDeniedError", "OrganizationError",
                 "ResponsibilityNotFoundError", "RoutingError", "SecurityError", "TeamNotFoundError"});
}

}  // namespace qo::modules
