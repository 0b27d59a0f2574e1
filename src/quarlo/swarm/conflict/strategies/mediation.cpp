// quarlo.swarm.conflict.strategies.mediation: MediationStrategy.
#include "quarlo/swarm/conflict/strategies/strategy.hpp"

namespace qo::modules {

// Publishes one strategy class, leaving the class setup to BindConflictStrategy and supplying just
// the kMediation kind and the Python name.
void BindSwarmConflictStrategiesMediation(py::module_& m) {
  namespace swarm_conflict_strategies = qo::mod::swarm::conflict_strategies;
  m.doc() = "MediationStrategy: a conflict resolution strategy.";
  swarm_conflict_strategies::BindConflictStrategy(m, swarm_conflict_strategies::ConflictKind::kMediation, "MediationStrategy");
  // The one-element tuple is converted to a list, giving ["MediationStrategy"].
  m.attr("__all__") = py::list(py::make_tuple("MediationStrategy"));
}

}  // namespace qo::modules
