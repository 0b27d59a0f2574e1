// quarlo.swarm.collaboration.strategies.swarm: SwarmStrategy.
#include "quarlo/swarm/collaboration/strategies/strategy.hpp"

namespace qo::modules {

// Registers one strategy class through the binder shared by all kinds; only the kind and the
// Python class name are chosen here.
void BindSwarmCollaborationStrategiesSwarm(py::module_& m) {
  namespace collaboration_strategies = qo::mod::swarm::collaboration::strategies;
  m.doc() = "SwarmStrategy: a collaboration strategy.";
  collaboration_strategies::BindCollaborationStrategy(m, collaboration_strategies::CollabKind::kSwarm, "SwarmStrategy");
  // The one-element tuple keeps the name whole: a list made from the Python string itself would
  // hold its single characters.
  m.attr("__all__") = py::list(py::make_tuple("SwarmStrategy"));
}

}  // namespace qo::modules
