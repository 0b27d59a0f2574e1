// quarlo.swarm.distribution: the swarm's task distributor.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Re-exports the in-memory distributor at package level, so that callers need not name the
// submodule that defines it.
void BindSwarmDistribution(py::module_& m) {
  m.doc() = "The swarm's in-memory task distributor.";
  qo::py::ImportNames(m, "quarlo.swarm.distribution.in_memory", {"InMemoryTaskDistributor"});
  qo::py::SetExports(m, {"InMemoryTaskDistributor"});
}

}  // namespace qo::modules
