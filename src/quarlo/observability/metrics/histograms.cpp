// quarlo.observability.metrics.histograms: `Histogram` over fixed bucket bounds (milliseconds by
// default) with percentile estimates, and `DEFAULT_BUCKET_BOUNDS`.
#include <stdexcept>

#include "lib/telemetry/histogram.hpp"
#include "quarlo/observability/metrics/instruments.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::observability::metrics::histograms {
namespace py = pybind11;
namespace {

using qo::telemetry::Histogram;

// Serves both `percentile` and `_percentile_from_buckets`. `q` is a fraction, not a percentage:
// percentile(95) raises ValueError with "q must be in [0, 1], got 95.0". The range is tested here,
// before the histogram is asked.
double Percentile(const Histogram& h, py::handle given) {
  const double q = qo::py::ReadNumber(given, "q");
  if (!Histogram::IsValidQuantile(q)) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "q must be in [0, 1], got " + qo::py::Repr(py::float_(q)));
  }
  return h.Percentile(q);
}

// Lets `_min` and `_max` read as None when the histogram has no such value, so that this differs
// from a recorded 0.0.
py::object OptionalFloat(std::optional<double> v) { return v ? py::object(py::float_(*v)) : py::object(py::none()); }

// The label check runs before the value is counted, so a refused label leaves the buckets, sum and
// count as they were. The merge needs that check to have passed.
void Record(Histogram& h, const qo::mod::observability::UpdateArgs& a) {
  qo::mod::observability::CheckLabelDict(a.labels);
  h.Record(a.number);
  qo::mod::observability::MergeLabelDict(a.labels, h.mutable_labels());
}

// Builds the point directly instead of through MetricToPoint, because the bucket and quantile
// fields have to be filled, and the value is the sum, not the average that `get_metric` reports.
// After recording 10, 20 and 30 the value here is 60.0, against 20.0 there.
py::object MetricPointOf(const Histogram& h) {
  qo::mod::observability::MetricPoint p;
  p.name = h.name();
  p.type = qo::mod::observability::MetricType::kHistogram;
  p.value = h.sum();
  p.timestamp = qo::mod::observability::NowUtc();
  p.labels = qo::mod::observability::LabelDict(h.labels());
  p.bucket_bounds = py::cast(h.bounds());
  // There is one more count than there are bounds: with bounds [10, 50], the values 10, 50 and 51
  // give the counts [1, 1, 1], the last being the overflow bucket.
  p.bucket_counts = py::cast(h.bucket_counts());
  py::dict quantiles;
  // The fixed fractions need no range check, so the histogram is asked directly. The dict keys are
  // Python floats; an empty histogram yields 0.0 for each.
  for (double q : {0.5, 0.95, 0.99}) quantiles[py::float_(q)] = h.Percentile(q);
  p.quantile_values = quantiles;
  return py::cast(std::move(p));
}

}  // namespace
}  // namespace qo::mod::observability::metrics::histograms

namespace qo::modules {

void BindObservabilityMetricsHistograms(py::module_& m) {
  using namespace ::qo::mod::observability::metrics::histograms;
  m.doc() = "`Histogram`: counts values into fixed buckets and estimates percentiles; `DEFAULT_BUCKET_BOUNDS`.";
  qo::py::ImportModule("quarlo.observability.metrics.base");
  // The bounds are published as a tuple, so Python code cannot change them in place. They are
  // copied from the C++ constant, and setting this attribute to something else does not alter that
  // constant.
  py::tuple defaults(qo::telemetry::kDefaultBucketBounds.size());
  for (size_t i = 0; i < qo::telemetry::kDefaultBucketBounds.size(); ++i) {
    defaults[i] = py::float_(qo::telemetry::kDefaultBucketBounds[i]);
  }
  m.attr("DEFAULT_BUCKET_BOUNDS") = defaults;
  py::class_<Histogram> cls(m, "Histogram",
                        "Counts recorded values into buckets (bucket i holds bounds[i-1] < v <= bounds[i], the last "
                        "bucket everything above the last bound) with sum, count, minimum and maximum; values are "
                        "not stored. Percentiles interpolate linearly inside the bucket holding the rank. Any number is "
                        "recorded unchanged (NaN or infinite too); text, a bool or None is refused.");
  cls
      .def(py::init([](std::string name, std::optional<std::vector<double>> bounds) {
             try {
               // Only None selects the histogram's own default bounds. An empty list is a given
               // value and goes to the other constructor, which may refuse bounds with
               // std::invalid_argument; that leaves here as a ValueError with the same text.
               if (!bounds) return Histogram(std::move(name));
               return Histogram(std::move(name), std::move(*bounds));
             } catch (const std::invalid_argument& e) {
               qo::py::RaiseBuiltin(PyExc_ValueError, e.what());
             }
           }),
           py::arg("name"), py::arg("bounds") = py::none())
      .def_property("name", &Histogram::name, &Histogram::set_name)
      .def_property_readonly("value", &Histogram::sum, "The running sum of every recorded value.")
      .def_property_readonly("count", &Histogram::count, "How many values have been recorded.")
      .def_property_readonly("_labels", [](const Histogram& h) { return qo::mod::observability::LabelDict(h.labels()); })
      .def_property_readonly("_bounds", [](const Histogram& h) { return py::tuple(py::cast(h.bounds())); })
      .def_property_readonly("_bucket_counts", [](const Histogram& h) { return py::cast(h.bucket_counts()); })
      .def_property_readonly("_min", [](const Histogram& h) { return OptionalFloat(h.min()); })
      .def_property_readonly("_max", [](const Histogram& h) { return OptionalFloat(h.max()); })
      .def("average", &Histogram::Average, "The mean of the recorded values; 0.0 when empty.")
      .def("percentile", &Percentile, py::arg("q"),
           "The estimated value at fraction `q` (0 <= q <= 1); 0.0 when empty. Raises ValueError for other q.")
      .def("_percentile_from_buckets", [](const Histogram& h, py::handle q) { return Percentile(h, q); }, py::arg("q"))
      .def("p50", [](const Histogram& h) { return h.Percentile(0.5); }, "The estimated median (percentile(0.5)); 0.0 when empty.")
      .def("p95", [](const Histogram& h) { return h.Percentile(0.95); }, "The estimated 95th percentile; 0.0 when empty.")
      .def("p99", [](const Histogram& h) { return h.Percentile(0.99); }, "The estimated 99th percentile; 0.0 when empty.")
      .def("get_metric",
           [](const Histogram& h) {
             // The value is the mean, 0.0 when nothing has been recorded, and the unit is always
             // "ms", whatever bounds were given.
             return qo::mod::observability::MakeMetric(h.name(), h.Average(), h.labels(), std::string("ms"));
           },
           "A new `Metric` whose value is the average, with unit \"ms\".")
      .def("get_metric_point", &MetricPointOf,
           "A new histogram `MetricPoint`: the sum as value, the bounds, the per-bucket counts (overflow last) and "
           "the 0.5, 0.95 and 0.99 quantile estimates.")
      .def("__repr__", [](const Histogram& h) {
        // Shows the count rather than the bounds or the sum, as in Histogram(name='latency',
        // count=3).
        return "Histogram(name=" + qo::py::Repr(py::str(h.name())) + ", count=" + std::to_string(h.count()) + ")";
      });
  // The value is required and labels are optional; both may be given by position or keyword.
  qo::mod::observability::DefUpdate<Histogram, &Record>(
      cls, "record", "value", true, true,
      "record($self, value, labels=None)\n--\n\nCounts `value` into its bucket and merges `labels` into the label map.");
}

}  // namespace qo::modules
