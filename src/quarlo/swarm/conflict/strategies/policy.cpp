// quarlo.swarm.conflict.strategies.policy: PolicyStrategy.
#include "quarlo/swarm/conflict/strategies/strategy.hpp"

namespace qo::modules {

// Binds one strategy class into the module by giving BindConflictStrategy the kPolicy kind
// together with its Python-visible name.
void BindSwarmConflictStrategiesPolicy(py::module_& m) {
  namespace swarm_conflict_strategies = qo::mod::swarm::conflict_strategies;
  m.doc() = "PolicyStrategy: a conflict resolution strategy.";
  swarm_conflict_strategies::BindConflictStrategy(m, swarm_conflict_strategies::ConflictKind::kPolicy, "PolicyStrategy");
  // Renaming the class means changing this entry too, or star imports break.
  m.attr("__all__") = py::list(py::make_tuple("PolicyStrategy"));
}

}  // namespace qo::modules
