// quarlo.observability.collector: `ObservabilityCollector` fans telemetry out to its exporters.
// One exporter's ordinary failure is logged as a warning and the next exporter is still called.
//
// The batch is handed on as the caller passed it (the same list, not copied); cancellation and exit
// requests pass through uncaught and end the pass.
//
// Concurrency: no lock; calls run on the caller's thread. Needs the GIL.
#include "bridge/bridge.hpp"
#include "bridge/instance.hpp"
#include "bridge/owned_items.hpp"

namespace qo::mod::observability::collector {
namespace py = pybind11;
namespace {

// Keeps one list of exporters for each kind of telemetry and passes every export or shutdown call
// through Fan, which calls the named Python method on each exporter of a list in turn. Batches are
// neither stored nor queued: an export call returns after the last exporter has been tried.
// Ordinary exporter errors end in the log, while any other error leaves Fan at once and skips the
// exporters still waiting.
class ObservabilityCollector {
 public:
  explicit ObservabilityCollector(py::object config) : config(std::move(config)) {}

  // Leaves no exporters and no configuration behind, never a null member.

  void ExportMetrics(py::object metrics) {
    // The message needs exactly two placeholders, since Fan fills %r with the exporter and %s with
    // the error.
    Fan(metrics_exporters, "export", metrics, "Metrics exporter %r failed to export metrics: %s");
  }
  void ExportSpans(py::object spans) {
    Fan(trace_exporters, "export", spans, "Trace exporter %r failed to export spans: %s");
  }
  void ExportAuditEvents(py::object events) {
    Fan(audit_exporters, "export", events, "Audit exporter %r failed to export events: %s");
  }
  // Goes through traces, metrics and then audit. An exporter added to two lists is shut down
  // twice, and the lists are kept, so a second call reaches every exporter again. An error that is
  // not ordinary in one list also stops the lists after it.
  void Shutdown() {
    // The null py::object tells Fan to call the method with no argument.
    Fan(trace_exporters, "shutdown", py::object(), "Trace exporter %r failed to shut down: %s");
    Fan(metrics_exporters, "shutdown", py::object(), "Metrics exporter %r failed to shut down: %s");
    Fan(audit_exporters, "shutdown", py::object(), "Audit exporter %r failed to shut down: %s");
  }

  py::object config;
  // A default-made py::list is an empty Python list, not null, so a collector without exporters
  // simply has nothing to call.
  py::list trace_exporters;
  py::list metrics_exporters;
  py::list audit_exporters;

 private:
  static void Fan(const py::list& exporters, const char* method, const py::object& batch, const char* message) {
    // Walks a copy of the items, because an exporter runs Python code that may add to the list
    // during the pass; an exporter added then is first called in the next pass.
    for (py::handle exporter : qo::py::ItemsCopy(exporters)) {
      try {
        // Tests for a null handle, not for Python truth: an empty list or None is still passed on
        // as the argument.
        if (batch) {
          exporter.attr(method)(batch);
        } else {
          exporter.attr(method)();
        }
      } catch (py::error_already_set& e) {
        // Rethrows the same exception, so cancellation is not mistaken for a failed exporter.
        if (!qo::py::IsOrdinary(e)) throw;
        py::handle logger = qo::py::HostLogger("quarlo.observability.collector");
        // Passes the exception along with the text so that the record can carry its details, then
        // the loop goes on to the next exporter.
        qo::py::LogWarning(logger, qo::py::ExcInfo{e.value()}, message, exporter, e.value());
      }
    }
  }
};

}  // namespace
}  // namespace qo::mod::observability::collector

namespace qo::modules {

// Exposes the lists under underscore names as read-only attributes. That stops Python from
// rebinding them, but the lists themselves can still be changed through those names.
void BindObservabilityCollector(py::module_& m) {
  using ::qo::mod::observability::collector::ObservabilityCollector;
  m.doc() = "`ObservabilityCollector`: hands spans, metric points and audit events to the exporters added to it.";
  // GcMembers names every member that holds a Python object. A new one must be added here too, or
  // a reference cycle through it stays hidden from the garbage collector.
  py::class_<ObservabilityCollector>(
      m, "ObservabilityCollector",
      qo::py::GcMembers<ObservabilityCollector, &ObservabilityCollector::config,
                        &ObservabilityCollector::trace_exporters, &ObservabilityCollector::metrics_exporters,
                        &ObservabilityCollector::audit_exporters>(),
      "Fans telemetry out to its trace, metrics and audit exporters, in the order they were added, on the "
      "caller's thread. An exporter's ordinary failure is logged as a warning on "
      "quarlo.observability.collector and never reaches the caller.")
      .def(py::init<py::object>(), py::arg("config"))
      .def_readwrite("config", &ObservabilityCollector::config)
      .def_readonly("_trace_exporters", &ObservabilityCollector::trace_exporters)
      .def_readonly("_metrics_exporters", &ObservabilityCollector::metrics_exporters)
      .def_readonly("_audit_exporters", &ObservabilityCollector::audit_exporters)
      .def(
          "add_trace_exporter", [](ObservabilityCollector& c, py::object e) { c.trace_exporters.append(e); },
          py::arg("exporter"), "Appends a trace exporter; export_spans hands spans to each in the order added.")
      .def(
          "add_metrics_exporter", [](ObservabilityCollector& c, py::object e) { c.metrics_exporters.append(e); },
          py::arg("exporter"), "Appends a metrics exporter; export_metrics hands points to each in the order added.")
      .def(
          "add_audit_exporter", [](ObservabilityCollector& c, py::object e) { c.audit_exporters.append(e); },
          py::arg("exporter"), "Appends an audit exporter; export_audit_events hands events to each in the order added.")
      .def("export_metrics", &ObservabilityCollector::ExportMetrics, py::arg("metrics"),
           "Hands the list of metric points to every metrics exporter's `export`.")
      .def("export_spans", &ObservabilityCollector::ExportSpans, py::arg("spans"),
           "Hands the list of spans to every trace exporter's `export`.")
      .def("export_audit_events", &ObservabilityCollector::ExportAuditEvents, py::arg("events"),
           "Hands the list of audit events to every audit exporter's `export`.")
      .def("shutdown", &ObservabilityCollector::Shutdown, "Shuts every exporter down, list by list.");
}

}  // namespace qo::modules
