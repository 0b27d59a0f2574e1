// quarlo.swarm.consensus.strategies.human: HumanStrategy.
#include "quarlo/swarm/consensus/strategies/strategy.hpp"

namespace qo::modules {

void BindSwarmConsensusStrategiesHuman(py::module_& m) {
  namespace c = qo::mod::swarm::consensus;
  m.doc() = "HumanStrategy: a consensus strategy.";
  c::BindConsensusStrategy(m, c::ConsensusKind::kHuman, "HumanStrategy");
  m.attr("__all__") = py::list(py::make_tuple("HumanStrategy"));
}

}  // namespace qo::modules
