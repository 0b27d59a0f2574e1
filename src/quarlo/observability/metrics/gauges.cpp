// quarlo.observability.metrics.gauges: `Gauge`, a level that can be set, raised and lowered.
#include "lib/telemetry/instruments.hpp"
#include "quarlo/observability/metrics/instruments.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::observability::metrics::gauges {
namespace py = pybind11;
namespace {

using qo::mod::observability::UpdateArgs;
using qo::telemetry::Gauge;

// These one-line functions must stay separate: FastUpdate keeps the method's name, flags and
// PyMethodDef in statics for each pair of class and function. Binding one function under two names
// would overwrite the first method's entry.
void Set(Gauge& g, const UpdateArgs& a) { g.Set(a.number); }
void Increment(Gauge& g, const UpdateArgs& a) { g.Increment(a.number); }
void Decrement(Gauge& g, const UpdateArgs& a) { g.Decrement(a.number); }

// Checking the labels first keeps the call whole: with a level of 4, record(9, {"a": None}) raises
// TypeError and the level stays 4. MergeLabelDict requires that the check has passed.
void Record(Gauge& g, const UpdateArgs& a) {
  qo::mod::observability::CheckLabelDict(a.labels);
  g.Set(a.number);
  qo::mod::observability::MergeLabelDict(a.labels, g.mutable_labels());
}

}  // namespace
}  // namespace qo::mod::observability::metrics::gauges

namespace qo::modules {

void BindObservabilityMetricsGauges(py::module_& m) {
  using namespace ::qo::mod::observability::metrics::gauges;
  m.doc() = "`Gauge`: a level that can be set, raised and lowered, under one merged label map.";
  // Loads the module that registers `Metric`, without which the cast in `get_metric` would fail.
  qo::py::ImportModule("quarlo.observability.metrics.base");
  py::class_<Gauge> cls(m, "Gauge", "Holds a level; `record` sets it and merges labels into its one label map. Any "
                        "number is applied unchanged (negative, NaN or infinite too); text, a bool or None is refused.");
  cls
      .def(py::init<std::string>(), py::arg("name"))
      .def_property("name", &Gauge::name, &Gauge::set_name)
      .def_property("value", &Gauge::value, &Gauge::Set)
      .def_property_readonly("_labels", [](const Gauge& g) { return qo::mod::observability::LabelDict(g.labels()); })
      .def("get_metric",
           [](const Gauge& g) { return qo::mod::observability::MakeMetric(g.name(), g.value(), g.labels()); },
           "A new `Metric` with the current level, the current UTC time and a copy of the labels.")
      .def("__repr__", [](const Gauge& g) {
        // Repr quotes and escapes the name as Python does; a level of 2 is shown as 2.0.
        return "Gauge(name=" + qo::py::Repr(py::str(g.name())) + ", value=" + qo::py::Repr(py::float_(g.value())) + ")";
      });
  using qo::mod::observability::DefUpdate;
  // A level has no default, so set() without a value raises TypeError, unlike the two methods that
  // follow.
  DefUpdate<Gauge, &Set>(cls, "set", "value", true, false, "set($self, value)\n--\n\nReplaces the level; labels untouched.");
  DefUpdate<Gauge, &Increment>(cls, "increment", "amount", false, false, "increment($self, amount=1)\n--\n\nAdds `amount`.");
  // Called without an argument, it passes UpdateArgs' initial 1.0 to Gauge::Decrement; the sign is
  // handled there, not in the parsing.
  DefUpdate<Gauge, &Decrement>(cls, "decrement", "amount", false, false,
                               "decrement($self, amount=1)\n--\n\nSubtracts `amount`.");
  // The one update method of this class that takes labels; the others refuse a `labels` keyword.
  DefUpdate<Gauge, &Record>(cls, "record", "value", true, true,
                            "record($self, value, labels=None)\n--\n\nSets the level to `value`, then merges `labels`.");
}

}  // namespace qo::modules
