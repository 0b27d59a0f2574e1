// quarlo.swarm.collaboration.strategies.blackboard: BlackboardStrategy.
#include "quarlo/swarm/collaboration/strategies/strategy.hpp"

namespace qo::modules {

// Binds the turn-taking strategy under its Python name. The behaviour comes from the shared
// binder, which picks body and documentation by the kind passed here.
void BindSwarmCollaborationStrategiesBlackboard(py::module_& m) {
  namespace collaboration_strategies = qo::mod::swarm::collaboration::strategies;
  m.doc() = "BlackboardStrategy: a collaboration strategy.";
  collaboration_strategies::BindCollaborationStrategy(m, collaboration_strategies::CollabKind::kBlackboard, "BlackboardStrategy");
  m.attr("__all__") = py::list(py::make_tuple("BlackboardStrategy"));
}

}  // namespace qo::modules
