// quarlo.organization.errors: the organization's exception family under a second path.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Makes the exception classes of the types.errors module available under this second module path.
// The names are imported rather than defined again, so an except clause catches the same class
// through either path.
void BindOrganizationErrors(py::module_& m) {
  using qo::py::ImportNames;
  using qo::py::SetExports;
  m.doc() = "The organization's exception family (the classes of quarlo.organization.types.errors).";
  ImportNames(m, "quarlo.organization.types.errors",
         {"AgentAlreadyExistsError", "AgentNotFoundError", "CapabilityPermissionDeniedError", "ConflictNotFoundError",
          "DelegationError", "DelegationPermissionDeniedError", "OrganizationError", "ResponsibilityNotFoundError",
          "RoutingError", "SecurityError", "TeamNotFoundError"});
  // Repeats the eleven names imported above; a class added to one list belongs in the other as
  // well.
  SetExports(m, {"AgentAlreadyExistsError", "AgentNotFoundError", "CapabilityPermissionDeniedError",
                 "ConflictNotFoundError", "DelegationError", "DelegationPermissionDeniedError", "OrganizationError",
                 "ResponsibilityNotFoundError", "RoutingError", "SecurityError", "TeamNotFoundError"});
}

}  // namespace qo::modules
