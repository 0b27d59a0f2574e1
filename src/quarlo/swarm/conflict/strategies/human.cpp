// quarlo.swarm.conflict.strategies.human: HumanStrategy.
#include "quarlo/swarm/conflict/strategies/strategy.hpp"

namespace qo::modules {

// Exposes one strategy class to Python; the kHuman argument is what sets this binding apart from
// others made through BindConflictStrategy.
void BindSwarmConflictStrategiesHuman(py::module_& m) {
  namespace swarm_conflict_strategies = qo::mod::swarm::conflict_strategies;
  m.doc() = "HumanStrategy: a conflict resolution strategy.";
  // The kind and the class name are separate arguments, so change them together.
  swarm_conflict_strategies::BindConflictStrategy(m, swarm_conflict_strategies::ConflictKind::kHuman, "HumanStrategy");
  m.attr("__all__") = py::list(py::make_tuple("HumanStrategy"));
}

}  // namespace qo::modules
