// quarlo.organization.manager: the OrganizationManager interface.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::modules {

// Declares the abstract facade of an organization: four async operations and a set of plain
// getters. The operations go through AbstractAsyncMethod and are awaited, while the getters go
// through AbstractMethod and return directly. Only the interface is set up here, with no default
// behaviour.
void BindOrganizationManager(py::module_& m) {
  m.doc() = "The OrganizationManager interface: the one entry to a multi-agent organization.";
  py::object cls = qo::py::MakeAbstractClass(m, "OrganizationManager",
                                             "Routes, delegates, composes and queries an organization of agents, and "
                                             "hands out the components it was built with.");
  qo::py::AbstractAsyncMethod(cls, "route", "self, request", "Routes the request to the best agent; an OrganizationResult.");
  qo::py::AbstractAsyncMethod(cls, "delegate", "self, request", "Delegates the request's task to its target agent.");
  qo::py::AbstractAsyncMethod(cls, "compose", "self, parent_agent_id, child_agent_ids", "Links a parent agent and its children.");
  qo::py::AbstractAsyncMethod(cls, "query", "self, request", "Lists the organization's agents and teams.");
  // The seven getters differ in name alone, so one loop declares them with the same signature and
  // docstring. InMemoryOrganizationManager registers getters under the same seven names.
  for (const char* getter : {"get_registry", "get_router", "get_delegation_engine", "get_context_manager",
                             "get_policy_manager", "get_responsibility_manager", "get_team_manager"}) {
    qo::py::AbstractMethod(cls, getter, "self", "The component the manager was built with.");
  }
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
