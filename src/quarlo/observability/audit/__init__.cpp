// The package `quarlo.observability.audit`: the audit log.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindObservabilityAudit(py::module_& m) { m.doc() = "The audit log: its event record `AuditEvent`."; }

}  // namespace qo::modules
