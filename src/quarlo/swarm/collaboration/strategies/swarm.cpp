// quarlo.swarm.collaboration.strategies.swarm: SwarmStrategy.
#include "quarlo/swarm/collaboration/strategies/strategy.hpp"

namespace qo::modules {

void BindSwarmCollaborationStrategiesSwarm(py::module_& m) {
  namespace s = qo::mod::swarm::collaboration::strategies;
  m.doc() = "SwarmStrategy: a collaboration strategy.";
  s::BindCollaborationStrategy(m, s::CollabKind::kSwarm, "SwarmStrategy");
  m.attr("__all__") = py::list(py::make_tuple("SwarmStrategy"));
}

}  // namespace qo::modules
