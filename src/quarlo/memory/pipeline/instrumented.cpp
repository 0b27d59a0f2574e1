// quarlo.memory.pipeline.instrumented: MemoryMetrics (one duration histogram per operation) and
// InstrumentedPipeline, which times every execute of the pipeline it wraps, records the duration
// and exports one "memory.operation.duration_ms" point labelled with operation and status.
// A failure to export is logged and swallowed; an error of the histogram itself (bad bounds) takes
// the place of the call's outcome, and no point is exported for that call.
//
// Concurrency: event loop thread, GIL held; no suspension point between reading the clock and
// exporting, so concurrent calls meet only in the shared histograms.

#include "bridge/async.hpp"
#include "bridge/await_method.hpp"
#include "bridge/names.hpp"
#include "quarlo/memory/pipeline/steps.hpp"
#include "bridge/bridge.hpp"
#include "lib/telemetry/clock.hpp"
#include "bridge/overrides.hpp"

namespace qo::mod::memory::pipeline::instrumented {

namespace py = pybind11;
using qo::py::Task;

constexpr const char* kMetricName = "memory.operation.duration_ms";

struct MemoryMetrics {
  py::dict histograms;  // operation text -> Histogram, in order of first request
  py::object bounds;
};

struct InstrumentedPipeline {
  py::object inner;
  py::object metrics;
  py::object collector;
};

namespace {

template <class T>
T& Of(py::handle self) { return qo::py::Self<T>(self); }

py::object Histogram(py::object self, py::object operation) {
  MemoryMetrics& mm = Of<MemoryMetrics>(self);
  py::str key(operation);
  PyObject* found = PyDict_GetItemWithError(mm.histograms.ptr(), key.ptr());
  if (found != nullptr) return py::reinterpret_borrow<py::object>(found);
  if (PyErr_Occurred()) throw py::error_already_set();
  py::object name = py::str("memory.{}.duration_ms").format(key);
  py::object made = qo::py::Imported(qo::py::ImportName::kHistogram)(name, mm.bounds);
  mm.histograms[key] = made;
  return made;
}

py::dict Stats(py::object self) {
  py::dict out;
  for (auto item : Of<MemoryMetrics>(self).histograms) {
    py::handle h = item.second;
    py::dict row;
    row["count"] = h.attr(qo::py::Name("count"));
    row["avg_ms"] = h.attr(qo::py::Name("average"))();
    row["p50_ms"] = h.attr(qo::py::Name("p50"))();
    row["p95_ms"] = h.attr(qo::py::Name("p95"))();
    row["p99_ms"] = h.attr(qo::py::Name("p99"))();
    out[item.first] = row;
  }
  return out;
}

// Records one call's duration and exports its point. An error of the histogram (bad bounds) is
// raised, and then nothing is exported; an export error is logged and swallowed.
void Finish(py::handle metrics, py::handle collector, py::handle op, double elapsed_ms, const char* status) {
  if (qo::py::IsUnpatched<MemoryMetrics>(metrics)) {
    Histogram(py::reinterpret_borrow<py::object>(metrics), py::reinterpret_borrow<py::object>(op))
        .attr(qo::py::Name("record"))(elapsed_ms);
  } else if (!metrics.is_none()) {
    metrics.attr(qo::py::Name("histogram"))(op).attr(qo::py::Name("record"))(elapsed_ms);  // a subclass's own histogram
  }
  if (collector.is_none()) return;
  try {
    py::dict labels;
    labels["operation"] = op;
    labels["status"] = status;
    py::object point = qo::py::Imported(qo::py::ImportName::kObservabilityInstrumentDurationPoint)(
        kMetricName, elapsed_ms, py::arg("labels") = labels);
    py::list points;
    points.append(point);
    collector.attr(qo::py::Name("export_metrics"))(points);
  } catch (py::error_already_set& e) {
    qo::py::RethrowUnlessOrdinary();
    qo::py::LogWarning("quarlo.memory.pipeline.instrumented", qo::py::ExcInfo{e.value()},
                       "InstrumentedPipeline: export_metrics failed for %s", op);
  }
}

Task<py::object> Execute(py::object self, py::object request) {
  InstrumentedPipeline& ip = Of<InstrumentedPipeline>(self);
  py::object inner = ip.inner;
  py::object metrics = ip.metrics;
  py::object collector = ip.collector;
  py::object op = py::str(inner.attr(qo::py::Name("name")).attr(qo::py::Name("value")));
  double start = ::qo::telemetry::MonotonicSeconds();
  const char* status = "ok";
  py::object result;
  std::exception_ptr failure;
  try {
    static PyObject* const kExecute = qo::py::Name("execute");
    py::object answer = co_await qo::py::AwaitMethod(inner, kExecute, request);
    result = std::move(answer);
    if (!qo::py::Truthy(result.attr(qo::py::Name("success")))) status = "error";
  } catch (...) {
    status = "error";
    failure = ::qo::py::CurrentError();
  }
  double elapsed_ms = (::qo::telemetry::MonotonicSeconds() - start) * 1000.0;
  Finish(metrics, collector, op, elapsed_ms, status);
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

void Bind(py::module_& m) {
  m.doc() = "Duration measurement of the memory pipelines: MemoryMetrics and InstrumentedPipeline.";
  m.attr(qo::py::Name("_METRIC_NAME")) = kMetricName;

  py::class_<MemoryMetrics> metrics(
      m, "MemoryMetrics",
      "One duration histogram per memory operation (named memory.<operation>."
      "duration_ms), made on first request with the given bucket bounds.",
      qo::py::GcMembers<MemoryMetrics, &MemoryMetrics::histograms, &MemoryMetrics::bounds>());
  metrics.def(py::init([](py::object bounds) {
    MemoryMetrics mm;
    mm.histograms = py::dict();
    mm.bounds = std::move(bounds);
    return mm;
  }));
  steps::WrapInit(metrics, "self, bounds=None");
  qo::py::DefEagerFunction(metrics, "histogram", py::cpp_function(&Histogram), "self, operation",
                       "The histogram of `operation`, made on the first request.");
  qo::py::DefEagerFunction(metrics, "stats", py::cpp_function(&Stats), "self",
                       "A new map: operation -> {count, avg_ms, p50_ms, p95_ms, p99_ms}, in order of first request.");

  py::class_<InstrumentedPipeline> cls(
      m, "InstrumentedPipeline",
      "Wraps a memory pipeline: every execute is timed on the monotonic clock, recorded into the metrics' "
      "histogram of the operation and exported as one \"memory.operation.duration_ms\" point with the labels "
      "operation and status (\"ok\" or \"error\"). Other members are read from the wrapped pipeline.",
      qo::py::GcMembers<InstrumentedPipeline, &InstrumentedPipeline::inner, &InstrumentedPipeline::metrics,
                        &InstrumentedPipeline::collector>());
  cls.def(py::init([](py::object inner, py::object metrics_, py::object collector) {
    // What recording a duration imports is imported with the wrapper, not on the first call's step.
    qo::py::Imported(qo::py::ImportName::kHistogram);
    qo::py::Imported(qo::py::ImportName::kObservabilityInstrumentDurationPoint);
    InstrumentedPipeline ip;
    ip.inner = std::move(inner);
    ip.metrics = std::move(metrics_);
    ip.collector = std::move(collector);
    return ip;
  }));
  steps::WrapInit(cls, "self, inner, *, metrics=None, collector=None");
  cls.def_property_readonly("name", [](const InstrumentedPipeline& ip) { return ip.inner.attr(qo::py::Name("name")); },
                            "The wrapped pipeline's MemoryOperation.");
  cls.def_property_readonly("_inner", [](const InstrumentedPipeline& ip) { return ip.inner; });
  cls.def_property_readonly("_metrics", [](const InstrumentedPipeline& ip) { return ip.metrics; });
  cls.def_property_readonly("_collector", [](const InstrumentedPipeline& ip) { return ip.collector; });
  qo::py::DefAsync(cls, "execute", &Execute, "self, request",
                   "Awaits the wrapped pipeline's execute and returns its very result; the duration is recorded "
                   "and exported whatever the outcome, and a failure of the wrapped pipeline passes on unchanged.");
  qo::py::DefEagerFunction(cls, "__getattr__", py::cpp_function([](py::object self, py::object name) {
                         return py::getattr(Of<InstrumentedPipeline>(self).inner, name);
                       }),
                       "self, name", nullptr);
  steps::RegisterPipeline(cls);
  m.attr(qo::py::Name("__all__")) = py::make_tuple("InstrumentedPipeline", "MemoryMetrics");
}

}  // namespace

}  // namespace qo::mod::memory::pipeline::instrumented

namespace qo::modules {
void BindMemoryPipelineInstrumented(pybind11::module_& m) { qo::mod::memory::pipeline::instrumented::Bind(m); }
}  // namespace qo::modules
