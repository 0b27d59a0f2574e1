// quarlo.swarm.consensus.strategies.weighted_vote: WeightedVoteStrategy.
#include "quarlo/swarm/consensus/strategies/strategy.hpp"

namespace qo::modules {

// Ties the Python class to kWeightedVote, whose decide sums confidence per vote value, so one
// ballot at 0.9 beats two at 0.4, which add up to 0.8.
void BindSwarmConsensusStrategiesWeightedVote(py::module_& m) {
  namespace swarm_consensus = qo::mod::swarm::consensus;
  m.doc() = "WeightedVoteStrategy: a consensus strategy.";
  swarm_consensus::BindConsensusStrategy(m, swarm_consensus::ConsensusKind::kWeightedVote, "WeightedVoteStrategy");
  m.attr("__all__") = py::list(py::make_tuple("WeightedVoteStrategy"));
}

}  // namespace qo::modules
