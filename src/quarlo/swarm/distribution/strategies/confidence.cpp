// quarlo.swarm.distribution.strategies.confidence: ConfidenceStrategy.
#include "quarlo/swarm/distribution/strategies/strategy.hpp"

namespace qo::modules {

// Binds ConfidenceStrategy through the shared BindDistributionStrategy; the class differs from its
// siblings here just in the kConfidence kind and its name.
void BindSwarmDistributionStrategiesConfidence(py::module_& m) {
  namespace swarm_distribution = qo::mod::swarm::distribution;
  m.doc() = "ConfidenceStrategy: a task distribution strategy.";
  swarm_distribution::BindDistributionStrategy(m, swarm_distribution::DistKind::kConfidence, "ConfidenceStrategy");
  m.attr("__all__") = py::list(py::make_tuple("ConfidenceStrategy"));
}

}  // namespace qo::modules
