// quarlo.swarm.consensus.strategies.human: HumanStrategy.
#include "quarlo/swarm/consensus/strategies/strategy.hpp"

namespace qo::modules {

// Ties the Python class to kHuman, whose decide takes only the number of ballots and reports
// "pending_human" until the metadata holds a truthy human_decision.
void BindSwarmConsensusStrategiesHuman(py::module_& m) {
  namespace swarm_consensus = qo::mod::swarm::consensus;
  m.doc() = "HumanStrategy: a consensus strategy.";
  swarm_consensus::BindConsensusStrategy(m, swarm_consensus::ConsensusKind::kHuman, "HumanStrategy");
  m.attr("__all__") = py::list(py::make_tuple("HumanStrategy"));
}

}  // namespace qo::modules
