// quarlo.organization.routing: the organization's capability router.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Fills the package module by importing the router class from its in_memory submodule and
// exporting that single name.
void BindOrganizationRouting(py::module_& m) {
  m.doc() = "The organization's in-memory capability router.";
  qo::py::ImportNames(m, "quarlo.organization.routing.in_memory", {"InMemoryCapabilityRouter"});
  qo::py::SetExports(m, {"InMemoryCapabilityRouter"});
}

}  // namespace qo::modules
