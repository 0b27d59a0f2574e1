// quarlo.organization.interfaces.context: the OrganizationContextManager interface.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::modules {

// Defines the abstract Python class for keeping context at two levels: shared data found by
// organization id and local data found by agent id. Each level has an asynchronous read and an
// update that takes the data to merge, and merge works from an agent id alone. The class holds
// signatures and docs but no storage.
void BindOrganizationInterfacesContext(py::module_& m) {
  m.doc() = "The OrganizationContextManager interface of the organization.";
  py::object cls = qo::py::MakeAbstractClass(m, "OrganizationContextManager", "Keeps each organization's shared context and each agent's local context.");
  qo::py::AbstractAsyncMethod(cls, "get_shared", "self, organization_id", "The organization's shared context, created empty on first use.");
  qo::py::AbstractAsyncMethod(cls, "update_shared", "self, organization_id, data", "Merges data into the organization's shared_data.");
  qo::py::AbstractAsyncMethod(cls, "get_local", "self, agent_id", "The agent's local context, created empty on first use.");
  qo::py::AbstractAsyncMethod(cls, "update_local", "self, agent_id, data", "Merges data into the agent's local_data.");
  qo::py::AbstractAsyncMethod(cls, "merge", "self, agent_id", "A new map: a shallow copy of the agent's local_data.");
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
