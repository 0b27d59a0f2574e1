// quarlo.swarm.distribution.strategies.availability: AvailabilityStrategy.
#include "quarlo/swarm/distribution/strategies/strategy.hpp"

namespace qo::modules {

// Binds AvailabilityStrategy by giving the shared BindDistributionStrategy its kind and class
// name; the module itself adds no selection code.
void BindSwarmDistributionStrategiesAvailability(py::module_& m) {
  namespace swarm_distribution = qo::mod::swarm::distribution;
  m.doc() = "AvailabilityStrategy: a task distribution strategy.";
  swarm_distribution::BindDistributionStrategy(m, swarm_distribution::DistKind::kAvailability, "AvailabilityStrategy");
  m.attr("__all__") = py::list(py::make_tuple("AvailabilityStrategy"));
}

}  // namespace qo::modules
