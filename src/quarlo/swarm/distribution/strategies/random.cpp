// quarlo.swarm.distribution.strategies.random: RandomStrategy.
#include "quarlo/swarm/distribution/strategies/strategy.hpp"

namespace qo::modules {

void BindSwarmDistributionStrategiesRandom(py::module_& m) {
  namespace d = qo::mod::swarm::distribution;
  m.doc() = "RandomStrategy: a task distribution strategy.";
  d::BindDistributionStrategy(m, d::DistKind::kRandom, "RandomStrategy");
  m.attr("__all__") = py::list(py::make_tuple("RandomStrategy"));
}

}  // namespace qo::modules
