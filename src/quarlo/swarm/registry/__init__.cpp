// quarlo.swarm.registry: the swarm's organization registry.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Re-exports the registry class from its in_memory submodule, so that importing the package alone
// is enough to reach it.
void BindSwarmRegistry(py::module_& m) {
  m.doc() = "The swarm's in-memory organization registry.";
  qo::py::ImportNames(m, "quarlo.swarm.registry.in_memory", {"InMemoryAgentOrganizationRegistry"});
  qo::py::SetExports(m, {"InMemoryAgentOrganizationRegistry"});
}

}  // namespace qo::modules
