// quarlo.swarm.conflict.strategies.capability: CapabilityStrategy.
#include "quarlo/swarm/conflict/strategies/strategy.hpp"

namespace qo::modules {

// Fills the module with one Python class by passing BindConflictStrategy the kCapability kind and
// the class name to expose.
void BindSwarmConflictStrategiesCapability(py::module_& m) {
  namespace swarm_conflict_strategies = qo::mod::swarm::conflict_strategies;
  m.doc() = "CapabilityStrategy: a conflict resolution strategy.";
  swarm_conflict_strategies::BindConflictStrategy(m, swarm_conflict_strategies::ConflictKind::kCapability, "CapabilityStrategy");
  // A star import fails on a listed name the module lacks.
  m.attr("__all__") = py::list(py::make_tuple("CapabilityStrategy"));
}

}  // namespace qo::modules
