// quarlo.swarm.consensus.strategies.leader: LeaderStrategy.
#include "quarlo/swarm/consensus/strategies/strategy.hpp"

namespace qo::modules {

// Ties the Python class to kLeader, whose decide raises without a leader_id and, when the leader
// cast several ballots, keeps the last one.
void BindSwarmConsensusStrategiesLeader(py::module_& m) {
  namespace swarm_consensus = qo::mod::swarm::consensus;
  m.doc() = "LeaderStrategy: a consensus strategy.";
  swarm_consensus::BindConsensusStrategy(m, swarm_consensus::ConsensusKind::kLeader, "LeaderStrategy");
  m.attr("__all__") = py::list(py::make_tuple("LeaderStrategy"));
}

}  // namespace qo::modules
