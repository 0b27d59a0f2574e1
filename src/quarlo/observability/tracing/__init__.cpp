// The package `quarlo.observability.tracing`: the modules `context` and `span`.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindObservabilityTracing(py::module_& m) {
  m.doc() = "Tracing: the modules `context` (TraceContext) and `span` (span records).";
  qo::py::ImportModule("quarlo.observability.tracing.span");
  qo::py::ImportModule("quarlo.observability.tracing.context");
  py::list all;
  all.append("context");
  all.append("span");
  m.attr("__all__") = all;
}

}  // namespace qo::modules
