// quarlo.swarm.distribution.strategies.random: RandomStrategy.
#include "quarlo/swarm/distribution/strategies/strategy.hpp"

namespace qo::modules {

// Registers the Python class RandomStrategy through the shared strategy binder; the kRandom kind
// is what gives its constructor the optional rng argument.
void BindSwarmDistributionStrategiesRandom(py::module_& m) {
  namespace swarm_distribution = qo::mod::swarm::distribution;
  m.doc() = "RandomStrategy: a task distribution strategy.";
  swarm_distribution::BindDistributionStrategy(m, swarm_distribution::DistKind::kRandom, "RandomStrategy");
  m.attr("__all__") = py::list(py::make_tuple("RandomStrategy"));
}

}  // namespace qo::modules
