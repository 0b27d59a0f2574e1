// quarlo.swarm.collaboration: the collaboration engine.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Re-exports the engine class from its implementing module, so that callers can import it from the
// package, and lists it as the package's export.
void BindSwarmCollaboration(py::module_& m) {
  m.doc() = "Swarm collaboration: InMemoryCollaborationEngine runs a task over participants under a strategy.";
  qo::py::ImportNames(m, "quarlo.swarm.collaboration.in_memory", {"InMemoryCollaborationEngine"});
  qo::py::SetExports(m, {"InMemoryCollaborationEngine"});
}

}  // namespace qo::modules
