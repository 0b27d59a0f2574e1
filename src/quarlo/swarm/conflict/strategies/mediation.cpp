// quarlo.swarm.conflict.strategies.mediation: MediationStrategy.
#include "quarlo/swarm/conflict/strategies/strategy.hpp"

namespace qo::modules {

void BindSwarmConflictStrategiesMediation(py::module_& m) {
  namespace c = qo::mod::swarm::conflict_strategies;
  m.doc() = "MediationStrategy: a conflict resolution strategy.";
  c::BindConflictStrategy(m, c::ConflictKind::kMediation, "MediationStrategy");
  m.attr("__all__") = py::list(py::make_tuple("MediationStrategy"));
}

}  // namespace qo::modules
