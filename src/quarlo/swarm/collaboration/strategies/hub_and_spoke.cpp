// quarlo.swarm.collaboration.strategies.hub_and_spoke: HubAndSpokeStrategy.
#include "quarlo/swarm/collaboration/strategies/strategy.hpp"

namespace qo::modules {

// Binds the strategy in which one participant combines the work of the others. The kind passed to
// the shared binder decides the behaviour; the class name is only a label.
void BindSwarmCollaborationStrategiesHubAndSpoke(py::module_& m) {
  namespace collaboration_strategies = qo::mod::swarm::collaboration::strategies;
  m.doc() = "HubAndSpokeStrategy: a collaboration strategy.";
  collaboration_strategies::BindCollaborationStrategy(m, collaboration_strategies::CollabKind::kHubAndSpoke, "HubAndSpokeStrategy");
  m.attr("__all__") = py::list(py::make_tuple("HubAndSpokeStrategy"));
}

}  // namespace qo::modules
