// quarlo.swarm.conflict: the in-memory conflict resolver.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Offers the resolver class of the in_memory module under the package's name, with __all__ taken
// from the list given to ReExport.
void BindSwarmConflict(py::module_& m) {
  m.doc() = "Swarm conflicts: the in-memory conflict resolver.";
  py::list all;
  qo::py::ReExport(m, all, "quarlo.swarm.conflict.in_memory", {"InMemoryConflictResolver"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
