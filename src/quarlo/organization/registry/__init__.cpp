// quarlo.organization.registry: the organization's agent directory.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Lifts the registry class from its module into the package and makes it the only exported name.
void BindOrganizationRegistry(py::module_& m) {
  m.doc() = "The organization's in-memory agent directory.";
  qo::py::ImportNames(m, "quarlo.organization.registry.in_memory", {"InMemoryAgentRegistry"});
  qo::py::SetExports(m, {"InMemoryAgentRegistry"});
}

}  // namespace qo::modules
