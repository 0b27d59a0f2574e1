// quarlo.swarm.collaboration.strategies.blackboard: BlackboardStrategy.
#include "quarlo/swarm/collaboration/strategies/strategy.hpp"

namespace qo::modules {

void BindSwarmCollaborationStrategiesBlackboard(py::module_& m) {
  namespace s = qo::mod::swarm::collaboration::strategies;
  m.doc() = "BlackboardStrategy: a collaboration strategy.";
  s::BindCollaborationStrategy(m, s::CollabKind::kBlackboard, "BlackboardStrategy");
  m.attr("__all__") = py::list(py::make_tuple("BlackboardStrategy"));
}

}  // namespace qo::modules
