// quarlo.organization.interfaces.registry: the AgentRegistry interface.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::modules {

// Defines the abstract Python class for looking up and maintaining agents. Every method is
// asynchronous and takes tenant by keyword only, with None as the default, so a tenant cannot be
// passed by position by mistake.
void BindOrganizationInterfacesRegistry(py::module_& m) {
  m.doc() = "The AgentRegistry interface of the organization.";
  py::object cls = qo::py::MakeAbstractClass(m, "AgentRegistry", "The organization's directory of agents, one namespace per tenant.");
  qo::py::AbstractAsyncMethod(cls, "register", "self, descriptor, *, tenant=None", "Files the descriptor under its agent_id in the tenant's namespace.");
  qo::py::AbstractAsyncMethod(cls, "unregister", "self, agent_id, *, tenant=None", "Removes the agent from the namespace.");
  qo::py::AbstractAsyncMethod(cls, "get", "self, agent_id, *, tenant=None", "The descriptor filed under that id, or None.");
  qo::py::AbstractAsyncMethod(cls, "update", "self, agent_id, updates, *, tenant=None", "Sets the named fields of the agent's descriptor.");
  // Both filters are optional and may be given by position, domain first; with neither given, the
  // call asks for the whole namespace.
  qo::py::AbstractAsyncMethod(cls, "all", "self, domain=None, status=None, *, tenant=None", "The agents of the namespace, filtered by domain and status text.");
  qo::py::AbstractAsyncMethod(cls, "find_by_capability", "self, capability, *, tenant=None", "The agents of the namespace that list the capability.");
  qo::py::AbstractAsyncMethod(cls, "count", "self, *, tenant=None", "The number of agents filed in the namespace.");
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
