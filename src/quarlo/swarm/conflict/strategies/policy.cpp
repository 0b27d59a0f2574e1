// quarlo.swarm.conflict.strategies.policy: PolicyStrategy.
#include "quarlo/swarm/conflict/strategies/strategy.hpp"

namespace qo::modules {

void BindSwarmConflictStrategiesPolicy(py::module_& m) {
  namespace c = qo::mod::swarm::conflict_strategies;
  m.doc() = "PolicyStrategy: a conflict resolution strategy.";
  c::BindConflictStrategy(m, c::ConflictKind::kPolicy, "PolicyStrategy");
  m.attr("__all__") = py::list(py::make_tuple("PolicyStrategy"));
}

}  // namespace qo::modules
