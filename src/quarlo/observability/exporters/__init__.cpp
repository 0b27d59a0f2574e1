// The package `quarlo.observability.exporters`: its three modules, published as modules.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Fills the exporters package by loading its three submodules and setting each as an attribute, so
// that importing the package makes all of them reachable from it. The export list is then set to
// the same names.
void BindObservabilityExporters(py::module_& m) {
  m.doc() = "Telemetry exporters: the interfaces (`base`), the console exporter (`console`) and OTLP export "
            "(`otel`).\n\n"
            "- OTelTraceExporter sends finished spans to <endpoint>/v1/traces and OTelMetricsExporter metric points\n"
            "  to <endpoint>/v1/metrics, as OTLP protobuf over HTTP. The service container adds them only when the\n"
            "  observability section has an entry under exporters.otel (endpoint from the entry, else\n"
            "  otel_endpoint); otel_endpoint alone exports nothing.\n"
            "- ConsoleExporter prints every span, metric point and audit event to standard output as indented\n"
            "  JSON; the container never adds it: collector.add_trace_exporter(ConsoleExporter()).\n"
            "- Spans come only from the request middleware, which the container installs only with\n"
            "  observability.middleware_enabled: each agent request then gets a span \"http.request\" and a\n"
            "  histogram point \"request.duration_ms\".";
  // "base" comes first because the other two look up its interfaces while they are bound. Each
  // name is appended to the package path, so "otel" loads quarlo.observability.exporters.otel.
  for (const char* name : {"base", "console", "otel"}) {
    m.attr(name) = qo::py::LoadModule((std::string("quarlo.observability.exporters.") + name).c_str());
  }
  // Repeats the names of the loop above; a new submodule has to be added in both places.
  qo::py::SetExports(m, {"base", "console", "otel"});
}

}  // namespace qo::modules
