// quarlo.swarm.conflict.strategies.voting: VotingStrategy.
#include "quarlo/swarm/conflict/strategies/strategy.hpp"

namespace qo::modules {

// Fills the voting module with the VotingStrategy class by passing the voting kind to the shared
// binder, then lists that class as the module's one public name.
void BindSwarmConflictStrategiesVoting(py::module_& m) {
  namespace swarm_conflict_strategies = qo::mod::swarm::conflict_strategies;
  m.doc() = "VotingStrategy: a conflict resolution strategy.";
  swarm_conflict_strategies::BindConflictStrategy(m, swarm_conflict_strategies::ConflictKind::kVoting, "VotingStrategy");
  m.attr("__all__") = py::list(py::make_tuple("VotingStrategy"));
}

}  // namespace qo::modules
