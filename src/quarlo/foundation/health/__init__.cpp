// quarlo.foundation.health: health reports, checkers and the monitor.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Gathers the checker, monitor and report types from their submodules into the package module
// `quarlo.foundation.health`. It adds no behaviour, and a new public name belongs both in an
// import and in `__all__`.
void BindFoundationHealth(py::module_& m) {
  m.doc() = "Health reports, checkers and the health monitor.";
  qo::py::ImportNames(m, "quarlo.foundation.health.checker", {"HealthChecker"});
  qo::py::ImportNames(m, "quarlo.foundation.health.monitor", {"HealthMonitor"});
  qo::py::ImportNames(m, "quarlo.foundation.health.report", {"HealthReport", "HealthState"});
  m.attr("__all__") = py::list(py::make_tuple("HealthChecker", "HealthMonitor", "HealthReport", "HealthState"));
}

}  // namespace qo::modules
