// quarlo.foundation.health: health reports, checkers and the monitor.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindFoundationHealth(py::module_& m) {
  m.doc() = "Health reports, checkers and the health monitor.";
  py::module_ checker = py::module_::import("quarlo.foundation.health.checker");
  py::module_ monitor = py::module_::import("quarlo.foundation.health.monitor");
  py::module_ report = py::module_::import("quarlo.foundation.health.report");
  m.attr("HealthChecker") = checker.attr("HealthChecker");
  m.attr("HealthMonitor") = monitor.attr("HealthMonitor");
  m.attr("HealthReport") = report.attr("HealthReport");
  m.attr("HealthState") = report.attr("HealthState");
  m.attr("__all__") = py::list(py::make_tuple("HealthChecker", "HealthMonitor", "HealthReport", "HealthState"));
}

}  // namespace qo::modules
