// quarlo.swarm.consensus.strategies.confidence: ConfidenceStrategy.
#include "quarlo/swarm/consensus/strategies/strategy.hpp"

namespace qo::modules {

void BindSwarmConsensusStrategiesConfidence(py::module_& m) {
  namespace c = qo::mod::swarm::consensus;
  m.doc() = "ConfidenceStrategy: a consensus strategy.";
  c::BindConsensusStrategy(m, c::ConsensusKind::kConfidence, "ConfidenceStrategy");
  m.attr("__all__") = py::list(py::make_tuple("ConfidenceStrategy"));
}

}  // namespace qo::modules
