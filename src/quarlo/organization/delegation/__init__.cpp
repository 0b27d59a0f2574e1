// quarlo.organization.delegation: the organization's delegation engine.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Publishes the in-memory engine under the package's own name: the class is imported from its
// submodule first, then listed as the only export.
void BindOrganizationDelegation(py::module_& m) {
  m.doc() = "The organization's in-memory delegation engine.";
  qo::py::ImportNames(m, "quarlo.organization.delegation.in_memory", {"InMemoryDelegationEngine"});
  qo::py::SetExports(m, {"InMemoryDelegationEngine"});
}

}  // namespace qo::modules
