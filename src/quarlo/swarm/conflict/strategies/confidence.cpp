// quarlo.swarm.conflict.strategies.confidence: ConfidenceStrategy.
#include "quarlo/swarm/conflict/strategies/strategy.hpp"

namespace qo::modules {

// Registers a single strategy class through the shared BindConflictStrategy helper, with
// kConfidence selecting which kind is bound under that name.
void BindSwarmConflictStrategiesConfidence(py::module_& m) {
  namespace swarm_conflict_strategies = qo::mod::swarm::conflict_strategies;
  m.doc() = "ConfidenceStrategy: a conflict resolution strategy.";
  swarm_conflict_strategies::BindConflictStrategy(m, swarm_conflict_strategies::ConflictKind::kConfidence, "ConfidenceStrategy");
  // This string must stay equal to the name bound above.
  m.attr("__all__") = py::list(py::make_tuple("ConfidenceStrategy"));
}

}  // namespace qo::modules
