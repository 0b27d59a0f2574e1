// The swarm security manager's store as the swarm manager's gate reaches it from C++: when the
// gate's security manager is exactly an InMemorySecurityManager (no subclass that could override a
// decision or the audit write), the gate decides and audits here without a Python call.
//
// Concurrency: event loop thread, GIL held. Nothing here suspends.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::swarm::security {
namespace py = pybind11;

struct SecurityStore;

// The store of `obj` when obj's type is exactly InMemorySecurityManager; null otherwise.
SecurityStore* AsExactSecurityManager(py::handle obj);

// check_permission / validate_access: the decision, audited in the tenant's log before it returns.
bool CheckPermission(SecurityStore& s, py::handle organization_id, py::handle permission, py::handle tenant);
bool ValidateAccess(SecurityStore& s, py::handle organization_id, py::handle resource, py::handle tenant);

// Whether resource_patterns(organization_id, tenant=tenant) would be non-empty.
bool HoldsPatterns(SecurityStore& s, py::handle organization_id, py::handle tenant);

// audit_log(event_type, actor, target, details, tenant=tenant).
void AuditLog(SecurityStore& s, py::handle event_type, py::handle actor, py::handle target, py::handle details,
              py::handle tenant);

}  // namespace qo::mod::swarm::security
