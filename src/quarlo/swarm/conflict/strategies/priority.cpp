// quarlo.swarm.conflict.strategies.priority: PriorityStrategy.
#include "quarlo/swarm/conflict/strategies/strategy.hpp"

namespace qo::modules {

// Sets up a module holding one strategy class, which BindConflictStrategy creates from the
// kPriority kind and the given name.
void BindSwarmConflictStrategiesPriority(py::module_& m) {
  namespace swarm_conflict_strategies = qo::mod::swarm::conflict_strategies;
  m.doc() = "PriorityStrategy: a conflict resolution strategy.";
  swarm_conflict_strategies::BindConflictStrategy(m, swarm_conflict_strategies::ConflictKind::kPriority, "PriorityStrategy");
  // Limits star imports to the class, whatever else the module holds.
  m.attr("__all__") = py::list(py::make_tuple("PriorityStrategy"));
}

}  // namespace qo::modules
