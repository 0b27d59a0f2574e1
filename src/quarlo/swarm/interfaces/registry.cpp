// quarlo.swarm.interfaces.registry: the AgentOrganizationRegistry interface: the swarm's organizations per tenant.
// The records in the signatures are named only, so this module loads before the record module.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindSwarmInterfacesRegistry(py::module_& m) {
  m.doc() = "The AgentOrganizationRegistry interface: the swarm's organizations per tenant.";
  {
    py::object cls = qo::py::MakeAbstractClass(m, "AgentOrganizationRegistry", "The organizations that take part in the swarm, per tenant.");
    qo::py::AbstractAsyncMethod(cls, "register", "self, descriptor, *, tenant=None", "Files the descriptor under its organization_id.");
    qo::py::AbstractAsyncMethod(cls, "unregister", "self, organization_id, *, tenant=None", "Removes the organization.");
    qo::py::AbstractAsyncMethod(cls, "get", "self, organization_id, *, tenant=None", "The filed descriptor, or None.");
    qo::py::AbstractAsyncMethod(cls, "list_organizations", "self, domain=None, *, tenant=None", "The filed descriptors, those of the domain when given.");
    qo::py::AbstractAsyncMethod(cls, "find_by_domain", "self, domain, *, tenant=None", "The filed descriptors of the domain.");
    qo::py::FinishAbstractClass(cls);
  }
  m.attr("__all__") = py::list(py::make_tuple("AgentOrganizationRegistry"));
}

}  // namespace qo::modules
