// quarlo.swarm.interfaces.security: the SecurityManager interface: grants, strict mode and the swarm audit log.
// The records in the signatures are named only, so this module loads before the record module.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::modules {

// Builds the abstract Python class for permission checks, grants and the audit log. The members
// split into two kinds: the checks and the audit write are coroutines, while administration and
// log reading are plain methods and properties that are not awaited. An implementation has to keep
// that split, because the swarm's gate awaits the first kind and uses the result of the second
// kind directly.
void BindSwarmInterfacesSecurity(py::module_& m) {
  m.doc() = "The SecurityManager interface: grants, strict mode and the swarm audit log.";
  {
    py::object cls = qo::py::MakeAbstractClass(m, "SecurityManager", "Grants of permissions and resource patterns to organizations, a strict mode, and the audit log.");
    qo::py::AbstractAsyncMethod(cls, "check_permission", "self, organization_id, permission, *, tenant=None", "Whether the organization holds the permission.");
    qo::py::AbstractAsyncMethod(cls, "validate_access", "self, organization_id, resource, *, tenant=None", "Whether a resource pattern of the organization matches.");
    // The gate passes all five arguments by keyword, so an implementation must keep these
    // parameter names.
    qo::py::AbstractAsyncMethod(cls, "audit_log", "self, event_type, actor, target, details, *, tenant=None", "Appends one audit entry.");
    qo::py::AbstractMethod(cls, "set_strict", "self, strict", "Switches strict mode for every namespace.");
    qo::py::AbstractMethod(cls, "grant", "self, organization_id, permission, *, tenant=None", "Grants the permission.");
    qo::py::AbstractMethod(cls, "grant_resource", "self, organization_id, pattern, *, tenant=None", "Grants the resource pattern.");
    // The gate calls this without awaiting and tests the result for truth: an empty result means
    // that no resource check is made for the organization.
    qo::py::AbstractMethod(cls, "resource_patterns", "self, organization_id, *, tenant=None", "The organization's patterns in grant order.");
    qo::py::AbstractMethod(cls, "audit_entries", "self, offset=0, limit=None, *, tenant=None", "Copies of the retained entries from offset, at most limit.");
    qo::py::AbstractMethod(cls, "get_audit_log", "self, *, tenant=None", "Copies of every retained entry.");
    // A property takes no arguments, so it can only speak for the default namespace; the two
    // `_for` methods below take the tenant.
    qo::py::AbstractProperty(cls, "audit_retained", "Entries the default namespace's log retains.");
    qo::py::AbstractProperty(cls, "audit_dropped", "Entries dropped from the default namespace's log.");
    qo::py::AbstractMethod(cls, "audit_retained_for", "self, tenant", "Entries the namespace's log retains.");
    qo::py::AbstractMethod(cls, "audit_dropped_for", "self, tenant", "Entries dropped from the namespace's log.");
    qo::py::AbstractMethod(cls, "namespaces", "self", "Namespace -> entries its log retains.");
    qo::py::FinishAbstractClass(cls);
  }
  m.attr("__all__") = py::list(py::make_tuple("SecurityManager"));
}

}  // namespace qo::modules
