// quarlo.plugins.lifecycle: the plugin runtime's health enumeration `HealthStatus`, which the
// published interfaces report (the rest of the plugin runtime lives beside it).
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindPluginsLifecycle(py::module_& m) {
  m.doc() = "The plugin lifecycle: `HealthStatus`, the health a plugin or service reports.";
  qo::py::MakeEnumClass(m, "HealthStatus",
                        {{"UNKNOWN", "unknown"},
                         {"HEALTHY", "healthy"},
                         {"DEGRADED", "degraded"},
                         {"UNHEALTHY", "unhealthy"},
                         {"ERROR", "error"}},
                        qo::py::EnumKind::kStr,
                        "The health a plugin or service reports; each member equals its text value.");
  qo::py::SetExports(m, {"HealthStatus"});
}

}  // namespace qo::modules
