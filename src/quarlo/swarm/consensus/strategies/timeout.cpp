// quarlo.swarm.consensus.strategies.timeout: TimeoutStrategy.
#include "quarlo/swarm/consensus/strategies/strategy.hpp"

namespace qo::modules {

// Ties the Python class to kTimeout, whose decide raises without a deadline, reports "pending"
// before it, and counts the votes once now equals or passes it.
void BindSwarmConsensusStrategiesTimeout(py::module_& m) {
  namespace swarm_consensus = qo::mod::swarm::consensus;
  m.doc() = "TimeoutStrategy: a consensus strategy.";
  swarm_consensus::BindConsensusStrategy(m, swarm_consensus::ConsensusKind::kTimeout, "TimeoutStrategy");
  m.attr("__all__") = py::list(py::make_tuple("TimeoutStrategy"));
}

}  // namespace qo::modules
