// quarlo.organization.observability.events: the catalogue of organization event names.
#include "bridge/bridge.hpp"

namespace qo::modules {

// Builds a Python dict of event names from a static C++ table and stores it on the module. It
// describes events only and emits none. Adding an event means adding one row.
void BindOrganizationObservabilityEvents(py::module_& m) {
  m.doc() = "ORGANIZATION_EVENTS: each organization event name with its description and payload fields.";
  struct Event {
    const char* name;
    const char* description;
    // Does not own its elements; the array behind it lives as long as the events table, which
    // covers the loop below.
    std::initializer_list<const char*> payload;
  };
  const Event events[] = {
      {"organization.agent.registered", "Agent registered", {"agent_id", "name"}},
      {"organization.agent.unregistered", "Agent unregistered", {"agent_id"}},
      {"organization.agent.routed", "Agent routed", {"capability", "selected_agent"}},
      {"organization.delegation.started", "Delegation started", {"delegation_id"}},
      {"organization.delegation.completed", "Delegation completed", {"delegation_id", "status"}},
      {"organization.delegation.failed", "Delegation failed", {"delegation_id", "error"}},
      {"organization.responsibility.assigned", "Responsibility assigned", {"responsibility_id"}},
      {"organization.responsibility.revoked", "Responsibility revoked", {"responsibility_id"}},
      {"organization.conflict.detected", "Conflict detected", {"conflict_id"}},
      {"organization.conflict.resolved", "Conflict resolved", {"conflict_id"}},
      {"organization.team.created", "Team created", {"team_id", "name"}},
      {"organization.team.disbanded", "Team disbanded", {"team_id"}},
      {"organization.team.member_added", "Member added", {"team_id", "agent_id"}},
      {"organization.team.member_removed", "Member removed", {"team_id", "agent_id"}},
      {"organization.agents.composed", "Agents composed", {"parent_agent", "child_agents"}},
  };
  py::dict table;
  // The row for "organization.team.created" becomes {"description": "Team created", "payload":
  // ["team_id", "name"]} under that name. Each entry gets its own dict and list, so changing one
  // in Python leaves the others alone.
  for (const Event& e : events) {
    py::dict entry;
    entry["description"] = e.description;
    py::list payload;
    for (const char* field : e.payload) payload.append(field);
    entry["payload"] = payload;
    // Names must be unique in the table, since a later row with the same name would replace the
    // earlier one.
    table[e.name] = entry;
  }
  m.attr("ORGANIZATION_EVENTS") = table;
}

}  // namespace qo::modules
