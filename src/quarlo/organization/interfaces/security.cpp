// quarlo.organization.interfaces.security: the OrganizationSecurityManager interface.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::modules {

// Declares an abstract class whose async methods answer access questions with a truth value, plus
// one that records an audit entry. The class object is created first, the methods are attached to
// it, and FinishAbstractClass comes last. No permission is decided here.
void BindOrganizationInterfacesSecurity(py::module_& m) {
  m.doc() = "The OrganizationSecurityManager interface of the organization.";
  py::object cls = qo::py::MakeAbstractClass(m, "OrganizationSecurityManager", "The organization's access checks and audit log.");
  // The capability is optional here, while check_agent_permission requires one, so an
  // implementation must handle None in this method.
  qo::py::AbstractAsyncMethod(cls, "check_delegation_permission", "self, source_agent_id, target_agent_id, capability=None", "True when the source may delegate to the target.");
  qo::py::AbstractAsyncMethod(cls, "check_agent_permission", "self, agent_id, capability", "True when the agent may exercise the capability.");
  qo::py::AbstractAsyncMethod(cls, "check_organization_access", "self, organization_id, agent_id", "True when the agent may access the organization.");
  qo::py::AbstractAsyncMethod(cls, "validate_delegation_chain", "self, delegation_chain", "True when the chain of agent ids is acceptable.");
  qo::py::AbstractAsyncMethod(cls, "audit_log", "self, event_type, actor, target, details", "Records one audit entry.");
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
