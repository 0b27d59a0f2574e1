// quarlo.observability.exporters.base: the three exporter interfaces the collector drives, one per
// kind of telemetry record. Both operations are synchronous and abstract.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Builds three abstract Python classes from one table, each with an abstract export and an
// abstract shutdown. The classes differ only in name, texts and the name of export's batch
// parameter, so one loop makes them all.
void BindObservabilityExportersBase(py::module_& m) {
  m.doc() = "The exporter interfaces: `TraceExporter`, `MetricsExporter` and `AuditExporter`.";
  struct Kind {
    const char* name;
    const char* doc;
    const char* params;
    const char* export_doc;
  };
  // The third text of a row is the parameter list of export, self included.
  const Kind kinds[] = {
      {"TraceExporter", "Receives batches of finished spans from the collector and shuts down with it.",
       "self, spans", "Exports a batch of spans; reports failure only by raising."},
      {"MetricsExporter", "Receives batches of metric points from the collector and shuts down with it.",
       "self, metrics", "Exports a batch of metric points; reports failure only by raising."},
      {"AuditExporter", "Receives batches of audit events from the collector and shuts down with it.",
       "self, events", "Exports a batch of audit events; reports failure only by raising."},
  };
  // Both methods are put on the class before FinishAbstractClass closes it, so that step has to
  // stay last.
  for (const Kind& k : kinds) {
    py::object cls = qo::py::MakeAbstractClass(m, k.name, k.doc);
    qo::py::AbstractMethod(cls, "export", k.params, k.export_doc);
    qo::py::AbstractMethod(cls, "shutdown", "self", "Flushes and releases what the exporter holds.");
    qo::py::FinishAbstractClass(cls);
  }
  // A new row in the table needs its name here as well.
  qo::py::SetExports(m, {"TraceExporter", "MetricsExporter", "AuditExporter"});
}

}  // namespace qo::modules
