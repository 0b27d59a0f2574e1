// quarlo.swarm.distribution.strategies.availability: AvailabilityStrategy.
#include "quarlo/swarm/distribution/strategies/strategy.hpp"

namespace qo::modules {

void BindSwarmDistributionStrategiesAvailability(py::module_& m) {
  namespace d = qo::mod::swarm::distribution;
  m.doc() = "AvailabilityStrategy: a task distribution strategy.";
  d::BindDistributionStrategy(m, d::DistKind::kAvailability, "AvailabilityStrategy");
  m.attr("__all__") = py::list(py::make_tuple("AvailabilityStrategy"));
}

}  // namespace qo::modules
