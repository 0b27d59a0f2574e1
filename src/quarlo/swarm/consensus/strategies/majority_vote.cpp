// quarlo.swarm.consensus.strategies.majority_vote: MajorityVoteStrategy.
#include "quarlo/swarm/consensus/strategies/strategy.hpp"

namespace qo::modules {

// Ties the Python class to kMajorityVote, whose decide counts one per ballot; counts of 2, 2 and 1
// give "tie" with reached false, not the first value.
void BindSwarmConsensusStrategiesMajorityVote(py::module_& m) {
  namespace swarm_consensus = qo::mod::swarm::consensus;
  m.doc() = "MajorityVoteStrategy: a consensus strategy.";
  swarm_consensus::BindConsensusStrategy(m, swarm_consensus::ConsensusKind::kMajorityVote, "MajorityVoteStrategy");
  m.attr("__all__") = py::list(py::make_tuple("MajorityVoteStrategy"));
}

}  // namespace qo::modules
