// quarlo.foundation.health.checker: the health checker interface.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::modules {

// Defines the abstract class a health probe derives from: a `name` property and an asynchronous
// `check`. `HealthMonitor` awaits `check` and then files the answer under `name`, so two checkers
// with equal names share one slot.
void BindFoundationHealthChecker(py::module_& m) {
  qo::py::ImportModule("quarlo.foundation.health.report");
  py::object cls = qo::py::MakeAbstractClass(m, "HealthChecker",
                                             "Probes one named component and answers with a HealthReport.");
  qo::py::AbstractProperty(cls, "name", "The name under which the monitor files this checker's reports.");
  qo::py::AbstractAsyncMethod(cls, "check", "self", "Probes the component once and returns a HealthReport.");
  qo::py::FinishAbstractClass(cls);
  m.attr("__all__") = py::list(py::make_tuple("HealthChecker"));
}

}  // namespace qo::modules
