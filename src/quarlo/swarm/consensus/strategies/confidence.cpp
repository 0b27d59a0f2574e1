// quarlo.swarm.consensus.strategies.confidence: ConfidenceStrategy.
#include "quarlo/swarm/consensus/strategies/strategy.hpp"

namespace qo::modules {

// Ties the Python class to kConfidence, whose decide averages confidence per vote value; a winning
// mean equal to the threshold still stands, a lower one gives "below_threshold".
void BindSwarmConsensusStrategiesConfidence(py::module_& m) {
  namespace swarm_consensus = qo::mod::swarm::consensus;
  m.doc() = "ConfidenceStrategy: a consensus strategy.";
  swarm_consensus::BindConsensusStrategy(m, swarm_consensus::ConsensusKind::kConfidence, "ConfidenceStrategy");
  m.attr("__all__") = py::list(py::make_tuple("ConfidenceStrategy"));
}

}  // namespace qo::modules
