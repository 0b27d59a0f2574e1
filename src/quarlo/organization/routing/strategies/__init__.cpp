// quarlo.organization.routing.strategies: the capability router's six score strategies.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Gathers the package's public names by importing one strategy class from each of six submodules
// and then exporting the same six names. No class is bound here, so a strategy added to the
// package needs both an ImportNames line and an entry in the SetExports list.
void BindOrganizationRoutingStrategies(py::module_& m) {
  m.doc() = "The capability router's score strategies; larger scores are better.";
  qo::py::ImportNames(m, "quarlo.organization.routing.strategies.capability_match", {"CapabilityMatchStrategy"});
  qo::py::ImportNames(m, "quarlo.organization.routing.strategies.composite", {"CompositeRoutingStrategy"});
  qo::py::ImportNames(m, "quarlo.organization.routing.strategies.cost", {"CostStrategy"});
  qo::py::ImportNames(m, "quarlo.organization.routing.strategies.health", {"HealthStrategy"});
  qo::py::ImportNames(m, "quarlo.organization.routing.strategies.latency", {"LatencyStrategy"});
  qo::py::ImportNames(m, "quarlo.organization.routing.strategies.priority", {"PriorityStrategy"});
  qo::py::SetExports(m, {"CapabilityMatchStrategy", "CompositeRoutingStrategy", "CostStrategy", "HealthStrategy", "LatencyStrategy", "PriorityStrategy"});
}

}  // namespace qo::modules
