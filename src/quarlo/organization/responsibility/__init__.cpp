// quarlo.organization.responsibility: the organization's in-memory responsibility manager.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Fills the package module by importing the manager class from its in_memory submodule and
// exporting that one name; no class is defined here.
void BindOrganizationResponsibility(py::module_& m) {
  m.doc() = "The organization's in-memory responsibility manager.";
  qo::py::ImportNames(m, "quarlo.organization.responsibility.in_memory", {"InMemoryResponsibilityManager"});
  qo::py::SetExports(m, {"InMemoryResponsibilityManager"});
}

}  // namespace qo::modules
