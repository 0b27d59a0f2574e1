// quarlo.swarm.observability.events: SWARM_EVENTS, the swarm's event names with their descriptions.
#include "bridge/bridge.hpp"

namespace qo::modules {

// Turns a constant table of string pairs into a Python dict of dicts and publishes it as a module
// attribute, keyed by the full dotted event name.
void BindSwarmObservabilityEvents(py::module_& m) {
  m.doc() = "SWARM_EVENTS: the swarm's event names, each with a description.";
  const char* const events[][2] = {
      {"swarm.organization.registered", "Organization registered"},
      {"swarm.organization.unregistered", "Organization unregistered"},
      {"swarm.message.sent", "Message sent"},
      {"swarm.message.delivered", "Message delivered"},
      {"swarm.collaboration.started", "Collaboration started"},
      {"swarm.collaboration.completed", "Collaboration completed"},
      {"swarm.consensus.proposed", "Consensus proposed"},
      {"swarm.consensus.decided", "Consensus decided"},
      {"swarm.conflict.detected", "Conflict detected"},
      {"swarm.conflict.resolved", "Conflict resolved"},
      {"swarm.session.created", "Session created"},
      {"swarm.session.closed", "Session closed"},
  };
  py::dict table;
  for (const auto& e : events) {
    // A new dict for each row: the table stores references, so one dict shared by the rows would
    // show "Session closed" under every name.
    py::dict entry;
    entry["description"] = e[1];
    // Plain assignment by key: a name repeated in the array would silently replace the earlier
    // row.
    table[e[0]] = entry;
  }
  m.attr("SWARM_EVENTS") = table;
  m.attr("__all__") = py::list(py::make_tuple("SWARM_EVENTS"));
}

}  // namespace qo::modules
