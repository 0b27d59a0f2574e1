// quarlo.swarm.observability.metrics: SWARM_METRICS, the swarm's metric names with their instrument
// types and descriptions.
#include "bridge/bridge.hpp"

namespace qo::modules {

// Builds a Python dict from a constant array of string triples, giving each metric name its own
// small dict, and publishes the result as a module attribute.
void BindSwarmObservabilityMetrics(py::module_& m) {
  m.doc() = "SWARM_METRICS: the swarm's metric names, each with its instrument type and a description.";
  // Column order matters, since the loop reads by index: "swarm.messages.sent" becomes {"type":
  // "counter", "description": "Messages sent"}.
  const char* const metrics[][3] = {
      {"swarm.organizations.registered", "gauge", "Registered organizations"},
      {"swarm.messages.sent", "counter", "Messages sent"},
      {"swarm.messages.delivered", "counter", "Messages delivered"},
      {"swarm.collaborations.total", "counter", "Total collaborations"},
      {"swarm.consensus.total", "counter", "Total consensus decisions"},
      {"swarm.conflicts.total", "counter", "Total conflicts"},
      {"swarm.sessions.active", "gauge", "Active sessions"},
  };
  py::dict table;
  for (const auto& metric : metrics) {
    py::dict entry;
    entry["type"] = metric[1];
    entry["description"] = metric[2];
    table[metric[0]] = entry;
  }
  // The attribute refers to this dict itself, so a change made to it from Python is seen by all
  // who share it.
  m.attr("SWARM_METRICS") = table;
  m.attr("__all__") = py::list(py::make_tuple("SWARM_METRICS"));
}

}  // namespace qo::modules
