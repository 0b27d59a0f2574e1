// The package `quarlo.observability.audit`: the audit log's two modules, published as modules.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindObservabilityAudit(py::module_& m) {
  m.doc() = "The audit log: its modules `base` (`AuditLogger`) and `events` (`AuditEvent`).";
  m.attr("base") = py::module_::import("quarlo.observability.audit.base");
  m.attr("events") = py::module_::import("quarlo.observability.audit.events");
  qo::py::SetExports(m, {"base", "events"});
}

}  // namespace qo::modules
