// quarlo.organization.observability.tracing: OrganizationTracing, an in-memory span recorder.
#include "quarlo/observability/span_recorder.hpp"

namespace qo::modules {

// Registers a span recorder class by instantiating the shared BindSpanRecorder template with this
// module's names and options. The tag struct is declared in place without a body and serves only
// to give this instantiation a type of its own.
void BindOrganizationObservabilityTracing(py::module_& m) {
  qo::mod::observability::spans::BindSpanRecorder<struct OrganizationTracingTag>(
      m, {
             .module_doc = "OrganizationTracing: a small in-memory span recorder for organization operations.",
             .class_name = "OrganizationTracing",
             .end_span_doc = "Sets the status of the first span with that id; no effect when there is none.",
             .by_position = false,
             .exported = false,
         });
}

}  // namespace qo::modules
