// quarlo.memory.observability: `measure`, an asynchronous guard that times any block of memory work
// like an instrumented pipeline (histogram of the operation, one "memory.operation.duration_ms"
// point), and MemoryObservability, an in-process log of operation outcomes with counts.
// A failure to export is logged and never changes the block's outcome; an error of the histogram
// itself (bad bounds) does, and then nothing is exported.
//
// Concurrency: event loop thread, GIL held; leaving the guard does not suspend.

#include "bridge/names.hpp"
#include "bridge/record.hpp"
#include "quarlo/memory/pipeline/steps.hpp"
#include "bridge/bridge.hpp"
#include "lib/telemetry/clock.hpp"

namespace qo::mod::memory::observability {

namespace py = pybind11;
namespace steps = qo::mod::memory::pipeline::steps;

// Two independent paths live here. `measure` builds a Measure guard, Enter stamps its start time,
// and Exit computes the elapsed milliseconds, feeds the histogram and then the collector.
// MemoryObservability instead appends one record per reported outcome and counts them afresh on
// each get_stats call. The guard never writes to that log, so timing a block does not add to the
// counts.
struct MemoryOperationRecord {
  py::object operation, success, memory_id, error, duration_ms;
};

// The list is also handed out by the `operations` property, so Python code that edits it changes
// what get_stats counts.
struct MemoryObservability {
  py::list records;
};

// A guard has room for one start time, and entering it again overwrites that time. Use one guard
// per block at a time. metrics and collector may each be None, which skips that output.
struct Measure {
  py::object operation, metrics, collector;
  double start = 0.0;
};

namespace {

template <class T>
T& Of(py::handle self) { return qo::py::Self<T>(self); }

// Returns None, so `async with measure(...) as x` binds x to None.
py::object Enter(py::object self) {
  Of<Measure>(self).start = ::qo::telemetry::MonotonicSeconds();
  return py::none();
}

// exc_type is None only when the block ended normally, so a cancelled block also counts as
// "error".
py::object Exit(py::object self, py::object exc_type, py::object, py::object) {
  Measure& g = Of<Measure>(self);
  // Read before any other work, so the histogram and export time stay out of the result. A start
  // of 12.5 and a reading of 12.75 give 250.0 ms.
  double elapsed_ms = (::qo::telemetry::MonotonicSeconds() - g.start) * 1000.0;
  const char* status = exc_type.is_none() ? "ok" : "error";
  py::object logger = py::reinterpret_borrow<py::object>(qo::py::HostLogger("quarlo.memory.observability"));
  // Not guarded: an error of the histogram (bad bounds) takes the place of the block's outcome, and
  // no point is exported.
  if (!g.metrics.is_none()) g.metrics.attr("histogram")(g.operation).attr("record")(elapsed_ms);
  if (!g.collector.is_none()) {
    // Building the point is inside the try as well, so a failure there is logged just like a
    // failed export.
    try {
      py::dict labels;
      labels["operation"] = g.operation;
      labels["status"] = status;
      py::list points;
      points.append(qo::py::Imported(qo::py::ImportName::kObservabilityInstrumentDurationPoint)(
          "memory.operation.duration_ms", elapsed_ms, py::arg("labels") = labels));
      // The result is dropped and never awaited, so export_metrics has to be an ordinary function
      // that finishes its work in the call.
      g.collector.attr("export_metrics")(points);
    } catch (py::error_already_set& e) {
      // Takes no argument and works on the exception being handled, so it must stay inside the
      // catch and ahead of the logging. Errors it rethrows leave the guard.
      qo::py::RethrowUnlessOrdinary();
      qo::py::LogWarning(logger, qo::py::ExcInfo{e.value()}, "measure: export_metrics failed for %s", g.operation);
    }
  }
  // False tells `async with` not to suppress the block's exception.
  return py::bool_(false);
}

void Bind(py::module_& m) {
  m.doc() = "Memory operation statistics: the `measure` guard and the MemoryObservability operation log.";
  qo::py::Record<MemoryOperationRecord> rec(m, "MemoryOperationRecord",
                                            "One reported operation outcome: operation, success, memory_id, error "
                                            "and duration_ms.");
  // record_operation passes its values by position in this field order, so reordering the fields
  // would store them in the wrong places.
  rec.field("operation", &MemoryOperationRecord::operation)
      .field("success", &MemoryOperationRecord::success)
      .field("memory_id", &MemoryOperationRecord::memory_id, qo::py::kNone)
      .field("error", &MemoryOperationRecord::error, qo::py::kNone)
      .field("duration_ms", &MemoryOperationRecord::duration_ms, qo::py::kNone);
  qo::py::SetRecordSignature(rec.cls(), 2);
  // release() gives up the reference without dropping it, which keeps the class alive for the raw
  // pointer that record_operation captures.
  PyObject* record_cls = py::object(rec.cls()).release().ptr();  // kept for the process

  // The stored records can hold arbitrary Python objects, so the list is reported to the garbage
  // collector, which can then find cycles through it.
  py::class_<MemoryObservability> log(m, "MemoryObservability",
                                      "An in-process log of memory operation outcomes, oldest first, with success "
                                      "and failure counts over all operations or one of them. It has no bound.",
                                      qo::py::GcMembers<MemoryObservability, &MemoryObservability::records>());
  log.def(py::init([] {
    MemoryObservability o;
    o.records = py::list();
    return o;
  }));
  steps::WrapInit(log, "self");
  log.def_property_readonly("operations", [](const MemoryObservability& o) { return o.records; },
                            "The stored list of records itself (not a copy), oldest first.");
  qo::py::DefEagerFunction(log, "record_operation",
                       py::cpp_function([record_cls](py::object self, py::object operation, py::object result) {
                         py::handle cls(record_cls);
                         // The attributes are read before the append, so a `result` lacking one
                         // raises and leaves the log unchanged. duration_ms is not passed and
                         // stays None.
                         Of<MemoryObservability>(self).records.append(
                             cls(operation, result.attr("success"), result.attr("memory_id"), result.attr("error")));
                       }),
                       "self, operation, result",
                       "Appends a MemoryOperationRecord of `operation` with the success, memory_id and error of "
                       "`result` (a MemoryOperationResult).");
  qo::py::DefEagerFunction(log, "get_stats", py::cpp_function([](py::object self, py::object operation) {
                         // None and other falsy values such as "" mean no filter, so every record
                         // is counted.
                         bool filter = !operation.is_none() && qo::py::Truthy(operation);
                         long total = 0, success = 0;
                         for (py::handle r : Of<MemoryObservability>(self).records) {
                           // Compares with Python equality, so an operation that is equal but not
                           // the same object still matches.
                           if (filter && !py::object(r.attr("operation")).equal(operation)) continue;
                           ++total;
                           if (qo::py::Truthy(r.attr("success"))) ++success;
                         }
                         py::dict out;
                         out["total"] = total;
                         out["success"] = success;
                         // Failure is derived, so the two counts always add up to total. With
                         // records (store, True), (store, False) and (search, True),
                         // get_stats("store") gives 2, 1 and 1, and get_stats() gives 3, 2 and 1.
                         out["failure"] = total - success;
                         return out;
                       }),
                       "self, operation=None",
                       "{\"total\", \"success\", \"failure\"} over every record, or over those of `operation`.");

  // The guard keeps references to the metrics and collector objects, which might lead back to it,
  // so all three members are visible to the garbage collector.
  py::class_<Measure> guard(m, "_Measure", "The asynchronous guard made by `measure`.",
                            qo::py::GcMembers<Measure, &Measure::operation, &Measure::metrics, &Measure::collector>());
  qo::py::DefAsyncImmediate(guard, "__aenter__", qo::py::MakeFast("__aenter__", &Enter), "self", nullptr);
  qo::py::DefAsyncImmediate(guard, "__aexit__", qo::py::MakeFast("__aexit__", &Exit), "self, exc_type, exc, tb",
                            nullptr);
    qo::py::DefEagerFunction(m, "measure",
                       py::cpp_function([](py::object operation, py::object metrics, py::object collector) {
                         // start stays 0.0 until Enter runs, so the clock begins when the block is
                         // entered and not when `measure` is called.
                         Measure g;
                         g.operation = std::move(operation);
                         g.metrics = std::move(metrics);
                         g.collector = std::move(collector);
                         return py::cast(std::move(g));
                       }),
                       "operation, *, metrics=None, collector=None",
                       "`async with measure(op, metrics=..., collector=...):` times the block, records the elapsed "
                       "milliseconds into the histogram of `op` and exports one \"memory.operation.duration_ms\" point "
                       "labelled operation and status (\"error\" when the block raised). The block's outcome is never "
                       "changed.");
  m.attr("__all__") = py::make_tuple("MemoryObservability", "MemoryOperationRecord", "measure");
}

}  // namespace

}  // namespace qo::mod::memory::observability

namespace qo::modules {
void BindMemoryObservability(pybind11::module_& m) { qo::mod::memory::observability::Bind(m); }
}  // namespace qo::modules
