// quarlo.swarm.consensus.strategies.timeout: TimeoutStrategy.
#include "quarlo/swarm/consensus/strategies/strategy.hpp"

namespace qo::modules {

void BindSwarmConsensusStrategiesTimeout(py::module_& m) {
  namespace c = qo::mod::swarm::consensus;
  m.doc() = "TimeoutStrategy: a consensus strategy.";
  c::BindConsensusStrategy(m, c::ConsensusKind::kTimeout, "TimeoutStrategy");
  m.attr("__all__") = py::list(py::make_tuple("TimeoutStrategy"));
}

}  // namespace qo::modules
