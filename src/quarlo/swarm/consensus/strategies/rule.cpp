// quarlo.swarm.consensus.strategies.rule: RuleStrategy.
#include "quarlo/swarm/consensus/strategies/strategy.hpp"

namespace qo::modules {

// Ties the Python class to kRule, whose decide approves at equality: 2 approvals in 4 ballots make
// 0.5, which meets the default threshold.
void BindSwarmConsensusStrategiesRule(py::module_& m) {
  namespace swarm_consensus = qo::mod::swarm::consensus;
  m.doc() = "RuleStrategy: a consensus strategy.";
  swarm_consensus::BindConsensusStrategy(m, swarm_consensus::ConsensusKind::kRule, "RuleStrategy");
  m.attr("__all__") = py::list(py::make_tuple("RuleStrategy"));
}

}  // namespace qo::modules
