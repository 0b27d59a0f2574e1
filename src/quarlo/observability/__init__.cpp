// The package `quarlo.observability`: the common telemetry names in one place, each the defining
// module's own object.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Copies names from the defining modules into the package by walking a table of sources, then
// lists the same names in __all__. Binding the package therefore resolves every listed module and
// name.
void BindObservability(py::module_& m) {
  m.doc() = "Telemetry: metric records, spans, the collector and exporters, duration measurement and settings.";
  struct Source {
    const char* module;
    std::vector<const char*> names;
  };
  // A name added here must also go into the __all__ list below; the two are kept by hand and now
  // hold the same eleven names.
  const Source sources[] = {
      {"quarlo.observability.audit.events", {"AuditEvent"}},
      {"quarlo.observability.collector", {"ObservabilityCollector"}},
      {"quarlo.observability.config", {"ObservabilityConfig"}},
      {"quarlo.observability.exporters.console", {"ConsoleExporter"}},
      {"quarlo.observability.instrument", {"duration_point", "measure_duration"}},
      {"quarlo.observability.metrics.base", {"MetricPoint", "MetricType"}},
      {"quarlo.observability.tracing.span", {"Span", "SpanKind", "SpanStatus"}},
  };
  for (const Source& s : sources) {
    for (const char* name : s.names) qo::py::ImportNameAs(m, s.module, name, name);
  }
  // A name listed here but not imported above would make a star import raise AttributeError.
  // Capitalised names sort first.
  py::list all;
  for (const char* name : {"AuditEvent", "ConsoleExporter", "MetricPoint", "MetricType", "ObservabilityCollector",
                           "ObservabilityConfig", "Span", "SpanKind", "SpanStatus", "duration_point",
                           "measure_duration"}) {
    all.append(name);
  }
  m.attr("__all__") = all;
}

}  // namespace qo::modules
