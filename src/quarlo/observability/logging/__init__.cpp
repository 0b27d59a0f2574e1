// The package `quarlo.observability.logging`: publishes its module `enhanced`.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindObservabilityLogging(py::module_& m) {
  m.doc() = "Logging that carries the observability context: the module `enhanced` (`ObservabilityLogger`).";
  m.attr("enhanced") = qo::py::ImportModule("quarlo.observability.logging.enhanced");
  qo::py::SetExports(m, {"enhanced"});
}

}  // namespace qo::modules
