// quarlo.organization.observability.metrics: the catalogue of organization metric names.
#include "bridge/bridge.hpp"

namespace qo::modules {

// Builds a Python dict of metric names from a table of text triples and stores it on the module.
// It records no measurements.
void BindOrganizationObservabilityMetrics(py::module_& m) {
  m.doc() = "ORGANIZATION_METRICS: each organization metric name with its kind and description.";
  const char* const metrics[][3] = {
      {"organization.agents.registered", "gauge", "Number of registered agents"},
      {"organization.agents.active", "gauge", "Number of active agents"},
      {"organization.routing.requests", "counter", "Total routing requests"},
      {"organization.routing.latency", "histogram", "Routing latency ms"},
      {"organization.delegation.total", "counter", "Total delegations"},
      {"organization.delegation.success", "counter", "Successful delegations"},
      {"organization.delegation.failed", "counter", "Failed delegations"},
      {"organization.teams.total", "gauge", "Total teams"},
      {"organization.responsibilities.total", "gauge", "Total responsibilities"},
      {"organization.conflicts.total", "counter", "Total conflicts detected"},
  };
  py::dict table;
  // Columns are read by position: name, type, description. The first row becomes {"type": "gauge",
  // "description": "Number of registered agents"} under "organization.agents.registered". Swapped
  // columns would still compile, and a repeated name would replace the earlier entry.
  for (const auto& row : metrics) {
    py::dict entry;
    entry["type"] = row[1];
    entry["description"] = row[2];
    table[row[0]] = entry;
  }
  m.attr("ORGANIZATION_METRICS") = table;
}

}  // namespace qo::modules
