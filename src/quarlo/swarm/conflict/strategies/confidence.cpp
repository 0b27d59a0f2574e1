// quarlo.swarm.conflict.strategies.confidence: ConfidenceStrategy.
#include "quarlo/swarm/conflict/strategies/strategy.hpp"

namespace qo::modules {

void BindSwarmConflictStrategiesConfidence(py::module_& m) {
  namespace c = qo::mod::swarm::conflict_strategies;
  m.doc() = "ConfidenceStrategy: a conflict resolution strategy.";
  c::BindConflictStrategy(m, c::ConflictKind::kConfidence, "ConfidenceStrategy");
  m.attr("__all__") = py::list(py::make_tuple("ConfidenceStrategy"));
}

}  // namespace qo::modules
