// The package `quarlo.observability.middleware`: offers no names of its own.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindObservabilityMiddleware(py::module_& m) {
  m.doc() = "Request middleware of the telemetry layer; see the module `observability`.";
  m.attr("__all__") = py::list();
}

}  // namespace qo::modules
