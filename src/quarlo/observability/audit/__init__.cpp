// The package `quarlo.observability.audit`: the audit log's two modules, published as modules.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindObservabilityAudit(py::module_& m) {
  m.doc() = "The audit log: its modules `base` (`AuditLogger`) and `events` (`AuditEvent`).";
  m.attr("base") = qo::py::ImportModule("quarlo.observability.audit.base");
  m.attr("events") = qo::py::ImportModule("quarlo.observability.audit.events");
  qo::py::SetExports(m, {"base", "events"});
}

}  // namespace qo::modules
