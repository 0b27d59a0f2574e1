// quarlo.observability.metrics.gauges: `Gauge`, a level that can be set, raised and lowered.
#include "lib/telemetry/instruments.hpp"
#include "quarlo/observability/metrics/instruments.hpp"

namespace qo::modules {

void BindObservabilityMetricsGauges(py::module_& m) {
  using qo::telemetry::Gauge;
  m.doc() = "`Gauge`: a level that can be set, raised and lowered, under one merged label map.";
  py::module_::import("quarlo.observability.metrics.base");
  py::class_<Gauge>(m, "Gauge", "Holds a level; `record` sets it and merges labels into its one label map.")
      .def(py::init<std::string>(), py::arg("name"))
      .def_property("name", &Gauge::name, &Gauge::set_name)
      .def_property("value", &Gauge::value, &Gauge::Set)
      .def_property_readonly("_labels", [](const Gauge& g) { return qo::observability::LabelDict(g.labels()); })
      .def("set", &Gauge::Set, py::arg("value"), "Replaces the level; labels untouched.")
      .def("increment", &Gauge::Increment, py::arg("amount") = 1.0, "Adds `amount` (default 1).")
      .def("decrement", &Gauge::Decrement, py::arg("amount") = 1.0, "Subtracts `amount` (default 1).")
      .def("record",
           [](Gauge& g, double value, py::object labels) { g.Record(value, qo::observability::LabelEntries(labels)); },
           py::arg("value"), py::arg("labels") = py::none(), "Sets the level to `value`, then merges `labels`.")
      .def("get_metric",
           [](const Gauge& g) { return qo::observability::MakeMetric(g.name(), g.value(), g.labels()); },
           "A new `Metric` with the current level, the current UTC time and a copy of the labels.")
      .def("__repr__", [](const Gauge& g) {
        return "Gauge(name=" + qo::py::Repr(py::str(g.name())) + ", value=" + qo::py::Repr(py::float_(g.value())) + ")";
      });
}

}  // namespace qo::modules
