// quarlo.swarm.consensus.strategies.leader: LeaderStrategy.
#include "quarlo/swarm/consensus/strategies/strategy.hpp"

namespace qo::modules {

void BindSwarmConsensusStrategiesLeader(py::module_& m) {
  namespace c = qo::mod::swarm::consensus;
  m.doc() = "LeaderStrategy: a consensus strategy.";
  c::BindConsensusStrategy(m, c::ConsensusKind::kLeader, "LeaderStrategy");
  m.attr("__all__") = py::list(py::make_tuple("LeaderStrategy"));
}

}  // namespace qo::modules
