// The package `quarlo.observability`: the common telemetry names in one place.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindObservability(py::module_& m) {
  m.doc() = "Telemetry: metric records, spans, the collector and exporters, duration measurement and settings.";
  m.attr("ObservabilityConfig") = py::module_::import("quarlo.observability.config").attr("ObservabilityConfig");
}

}  // namespace qo::modules
