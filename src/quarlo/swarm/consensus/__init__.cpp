// quarlo.swarm.consensus: the in-memory consensus engine.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Re-exports InMemoryConsensusEngine from the in_memory module and sets `__all__` to the list that
// was handed to ReExport.
void BindSwarmConsensus(py::module_& m) {
  m.doc() = "Swarm consensus: the in-memory consensus engine.";
  py::list all;
  qo::py::ReExport(m, all, "quarlo.swarm.consensus.in_memory", {"InMemoryConsensusEngine"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
