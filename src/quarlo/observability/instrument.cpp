// quarlo.observability.instrument: `duration_point` (the exported point for one duration) and
// `measure_duration` (a context manager that times its block on the monotonic clock, records into a
// histogram and hands one point labelled "status": "ok" or "error" to a collector).
//
// Concurrency: needs the GIL; the exit steps run inline on the task that leaves the block.
#include "lib/telemetry/clock.hpp"
#include "quarlo/observability/metrics/base.hpp"
#include "quarlo/observability/utils/time_utils.hpp"

namespace qo::mod::observability::instrument {
using namespace ::qo::mod::observability;
namespace py = pybind11;
namespace {

MetricPoint DurationPoint(std::string name, double duration_ms, py::object labels, py::object timestamp);

// The bound form: a duration of any number of milliseconds, passed through unchanged; text, a bool or None
// is refused naming the parameter.
MetricPoint DurationPointArg(std::string name, py::handle duration_ms, py::object labels, py::object timestamp) {
  return DurationPoint(std::move(name), qo::py::ReadNumber(duration_ms, "duration_ms"), std::move(labels),
                       std::move(timestamp));
}

MetricPoint DurationPoint(std::string name, double duration_ms, py::object labels, py::object timestamp) {
  Metric metric;
  metric.name = std::move(name);
  metric.value = duration_ms;
  metric.timestamp = timestamp.is_none() ? NowUtc() : timestamp;
  metric.labels = (labels.is_none() || py::len(labels) == 0) ? py::dict() : labels;
  metric.unit = "ms";
  return MetricToPoint(metric, MetricType::kHistogram);
}

class DurationGuard {
 public:
  DurationGuard(py::object collector, std::string name, py::object labels, py::object histogram)
      : collector_(std::move(collector)), name_(std::move(name)), labels_(std::move(labels)), histogram_(std::move(histogram)) {}

  void Enter() {
    if (entered_) qo::py::RaiseBuiltin(PyExc_RuntimeError, "a measure_duration guard can be entered once");
    entered_ = true;
    if (labels_.is_none() || py::len(labels_) == 0) labels_ = py::dict();
    start_ = qo::telemetry::MonotonicSeconds();
  }

  bool Exit(py::object exc_type, py::object, py::object) {
    const char* status = exc_type.is_none() ? "ok" : "error";
    const double elapsed_ms = (qo::telemetry::MonotonicSeconds() - start_) * 1000.0;
    if (!histogram_.is_none()) histogram_.attr("record")(elapsed_ms);
    if (collector_.is_none()) return false;
    py::dict final_labels;
    if (!labels_.is_none()) {
      for (py::handle key : labels_) final_labels[key] = labels_[key];
    }
    final_labels["status"] = status;
    try {
      py::list batch;
      batch.append(py::cast(DurationPoint(name_, elapsed_ms, final_labels, py::none())));
      collector_.attr("export_metrics")(batch);
    } catch (py::error_already_set& e) {
      if (!qo::py::IsOrdinary(e)) throw;
      py::object logger = py::reinterpret_borrow<py::object>(qo::py::HostLogger("quarlo.observability.instrument"));
      qo::py::LogWarning(logger, qo::py::ExcInfo{e.value()}, "measure_duration: export_metrics failed for %r", name_);
    }
    return false;
  }

  // The collector's slots over the members that hold Python objects (a function of the class,
  // which may name its private members).
  static auto GcSlots() {
    return qo::py::GcMembers<DurationGuard, &DurationGuard::collector_, &DurationGuard::labels_,
                             &DurationGuard::histogram_>();
  }

 private:
  py::object collector_;
  std::string name_;
  py::object labels_;
  py::object histogram_;
  double start_ = 0.0;
  bool entered_ = false;
};

}  // namespace
}  // namespace qo::mod::observability::instrument

namespace qo::modules {

void BindObservabilityInstrument(py::module_& m) {
  using ::qo::mod::observability::instrument::DurationGuard;
  m.doc() = "Duration measurement: `duration_point` and the `measure_duration` context manager.";
  qo::py::ImportModule("quarlo.observability.metrics.base");
  m.def("duration_point", &::qo::mod::observability::instrument::DurationPointArg, py::arg("name"), py::arg("duration_ms"), py::kw_only(),
        py::arg("labels") = py::none(), py::arg("timestamp") = py::none(),
        "A histogram-typed `MetricPoint` for one duration in milliseconds: a copy of `labels` (or an empty map), "
        "`timestamp` or the current UTC time, no buckets. Any duration passes through unchanged (zero, negative "
        "or NaN too); text, a bool or None is refused.");
  py::class_<DurationGuard>(m, "_DurationGuard", DurationGuard::GcSlots())
      .def("__enter__", [](DurationGuard& g) { g.Enter(); })
      .def("__exit__", &DurationGuard::Exit);
  m.def("measure_duration",
        [](py::object collector, std::string name, py::object labels, py::object histogram) {
          return DurationGuard(std::move(collector), std::move(name), std::move(labels), std::move(histogram));
        },
        py::arg("collector"), py::arg("name"), py::kw_only(), py::arg("labels") = py::none(),
        py::arg("histogram") = py::none(),
        "A single-use context manager timing its block on the monotonic clock. On exit it records the elapsed "
        "milliseconds into `histogram` (if given) and hands `collector.export_metrics` one point labelled with "
        "`labels` plus \"status\" (\"ok\", or \"error\" when the block raised). An ordinary export failure is "
        "logged on quarlo.observability.instrument; the block's own exception always passes on unchanged.");
}

}  // namespace qo::modules
