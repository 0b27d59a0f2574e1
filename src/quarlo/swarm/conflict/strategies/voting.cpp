// quarlo.swarm.conflict.strategies.voting: VotingStrategy.
#include "quarlo/swarm/conflict/strategies/strategy.hpp"

namespace qo::modules {

void BindSwarmConflictStrategiesVoting(py::module_& m) {
  namespace c = qo::mod::swarm::conflict_strategies;
  m.doc() = "VotingStrategy: a conflict resolution strategy.";
  c::BindConflictStrategy(m, c::ConflictKind::kVoting, "VotingStrategy");
  m.attr("__all__") = py::list(py::make_tuple("VotingStrategy"));
}

}  // namespace qo::modules
