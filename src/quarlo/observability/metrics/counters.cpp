// quarlo.observability.metrics.counters: `Counter`, a running total under one merged label map.
#include "lib/telemetry/instruments.hpp"
#include "quarlo/observability/metrics/instruments.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::observability::metrics::counters {
namespace py = pybind11;
namespace {

using qo::mod::observability::UpdateArgs;

void Increment(qo::telemetry::Counter& c, const UpdateArgs& a) { c.Increment(a.number); }

// Order matters: the labels are checked before the total changes, so record(5, {"a": 1}) raises
// TypeError and adds nothing. The merge comes last and relies on that check. Null or None labels
// pass through both helpers without effect.
void Record(qo::telemetry::Counter& c, const UpdateArgs& a) {
  qo::mod::observability::CheckLabelDict(a.labels);
  c.Increment(a.number);
  qo::mod::observability::MergeLabelDict(a.labels, c.mutable_labels());
}

}  // namespace
}  // namespace qo::mod::observability::metrics::counters

namespace qo::modules {

void BindObservabilityMetricsCounters(py::module_& m) {
  using namespace ::qo::mod::observability::metrics::counters;
  using qo::telemetry::Counter;
  m.doc() = "`Counter`: accumulates amounts (not held monotonic) under one merged label map.";
  // `get_metric` returns a `Metric` through py::cast, which needs the Python class that this
  // module registers.
  qo::py::ImportModule("quarlo.observability.metrics.base");
  py::class_<Counter> cls(m, "Counter", "Accumulates amounts; labels given to `record` merge into its one label map. Any "
                          "number is applied unchanged (negative, NaN or infinite too); text, a bool or None is refused.");
  cls
      .def(py::init<std::string>(), py::arg("name"))
      .def_property("name", &Counter::name, &Counter::set_name)
      .def_property("value", &Counter::value, &Counter::set_value)
      .def_property_readonly("_labels", [](const Counter& c) { return qo::mod::observability::LabelDict(c.labels()); })
      .def("get_metric",
           [](const Counter& c) { return qo::mod::observability::MakeMetric(c.name(), c.value(), c.labels()); },
           "A new `Metric` with the current value, the current UTC time and a copy of the labels.")
      .def("__repr__", [](const Counter& c) {
        // The value goes through a Python float, so a total of 3 under the name hits reads
        // Counter(name='hits', value=3.0).
        return "Counter(name=" + qo::py::Repr(py::str(c.name())) + ", value=" + qo::py::Repr(py::float_(c.value())) + ")";
      });
  // The two flags say that the amount may be left out and that labels are not taken. With no
  // argument UpdateArgs keeps its initial number 1.0, so increment() adds 1, while
  // increment(labels={}) is refused as an unexpected keyword.
  qo::mod::observability::DefUpdate<Counter, &Increment>(cls, "increment", "amount", false, false,
                                                    "increment($self, amount=1)\n--\n\nAdds `amount` (default 1) to the value.");
  // Here the number is required and a second argument, by position or as `labels`, is accepted.
  qo::mod::observability::DefUpdate<Counter, &Record>(
      cls, "record", "value", true, true,
      "record($self, value, labels=None)\n--\n\nAdds `value`, then merges `labels` (a later value for a name replaces the "
      "earlier one).");
}

}  // namespace qo::modules
