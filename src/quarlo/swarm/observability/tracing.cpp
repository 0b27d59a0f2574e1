// quarlo.swarm.observability.tracing: SwarmTracing, an in-memory recorder of named spans.
//
// A span's id is "span_" and its position, so end_span finds the span by that position instead of
// walking every span held (an id of any other form still falls back to the walk).
#include "quarlo/observability/span_recorder.hpp"

namespace qo::modules {

void BindSwarmObservabilityTracing(py::module_& m) {
  qo::mod::observability::spans::BindSpanRecorder<struct SwarmTracingTag>(
      m, {
             .module_doc = "SwarmTracing: a small in-memory span recorder for swarm operations.",
             .class_name = "SwarmTracing",
             .end_span_doc = "Sets the status of the span with that id; no effect when there is none.",
             .by_position = true,
             .exported = true,
         });
}

}  // namespace qo::modules
