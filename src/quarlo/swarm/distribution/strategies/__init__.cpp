// quarlo.swarm.distribution.strategies: the nine task distribution strategies.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Gathers the nine strategy classes from their submodules into the package, so that callers can
// import them from one place. Each class appears twice, in an import line and in the export list,
// and a further strategy has to be added to both.
void BindSwarmDistributionStrategies(py::module_& m) {
  m.doc() = "The task distribution strategies: how one organization is chosen among eligible candidates.";
  qo::py::ImportNames(m, "quarlo.swarm.distribution.strategies.capability", {"CapabilityStrategy"});
  qo::py::ImportNames(m, "quarlo.swarm.distribution.strategies.cost", {"CostStrategy"});
  qo::py::ImportNames(m, "quarlo.swarm.distribution.strategies.priority", {"PriorityStrategy"});
  qo::py::ImportNames(m, "quarlo.swarm.distribution.strategies.latency", {"LatencyStrategy"});
  qo::py::ImportNames(m, "quarlo.swarm.distribution.strategies.load", {"LoadStrategy"});
  qo::py::ImportNames(m, "quarlo.swarm.distribution.strategies.availability", {"AvailabilityStrategy"});
  qo::py::ImportNames(m, "quarlo.swarm.distribution.strategies.confidence", {"ConfidenceStrategy"});
  qo::py::ImportNames(m, "quarlo.swarm.distribution.strategies.round_robin", {"RoundRobinStrategy"});
  qo::py::ImportNames(m, "quarlo.swarm.distribution.strategies.random", {"RandomStrategy"});
  // Each name listed here must be one imported above, since an export without a matching attribute
  // would make a star import fail.
  qo::py::SetExports(m, {"CapabilityStrategy", "CostStrategy", "PriorityStrategy", "LatencyStrategy", "LoadStrategy", "AvailabilityStrategy", "ConfidenceStrategy", "RoundRobinStrategy", "RandomStrategy"});
}

}  // namespace qo::modules
