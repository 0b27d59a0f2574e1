// quarlo.swarm.consensus.strategies.rule: RuleStrategy.
#include "quarlo/swarm/consensus/strategies/strategy.hpp"

namespace qo::modules {

void BindSwarmConsensusStrategiesRule(py::module_& m) {
  namespace c = qo::mod::swarm::consensus;
  m.doc() = "RuleStrategy: a consensus strategy.";
  c::BindConsensusStrategy(m, c::ConsensusKind::kRule, "RuleStrategy");
  m.attr("__all__") = py::list(py::make_tuple("RuleStrategy"));
}

}  // namespace qo::modules
