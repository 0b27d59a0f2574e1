// The package `quarlo.observability.exporters`: telemetry exporters.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindObservabilityExporters(py::module_& m) { m.doc() = "Telemetry exporters."; }

}  // namespace qo::modules
