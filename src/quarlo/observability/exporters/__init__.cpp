// The package `quarlo.observability.exporters`: its three modules, published as modules.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindObservabilityExporters(py::module_& m) {
  m.doc() = "Telemetry exporters: the interfaces (`base`), the console exporter (`console`) and OTLP export (`otel`).";
  for (const char* name : {"base", "console", "otel"}) {
    m.attr(name) = py::module_::import((std::string("quarlo.observability.exporters.") + name).c_str());
  }
  qo::py::SetExports(m, {"base", "console", "otel"});
}

}  // namespace qo::modules
