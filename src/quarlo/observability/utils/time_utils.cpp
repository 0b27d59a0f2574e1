#include "quarlo/observability/utils/time_utils.hpp"

#include <datetime.h>

#include "lib/telemetry/clock.hpp"

namespace qo::mod::observability::utils::time_utils {
namespace py = pybind11;
using namespace ::qo::mod::observability;
namespace {

void EnsureDateTimeApi() {
  if (PyDateTimeAPI == nullptr) {
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) throw py::error_already_set();
  }
}

}  // namespace
}  // namespace qo::mod::observability::utils::time_utils

namespace qo::mod::observability {
namespace py = pybind11;

py::object NowUtc() {
  ::qo::mod::observability::utils::time_utils::EnsureDateTimeApi();
  qo::telemetry::CivilTime t = qo::telemetry::CivilFromUnixMicros(qo::telemetry::NowUnixMicros());
  PyObject* dt = PyDateTimeAPI->DateTime_FromDateAndTime(t.year, t.month, t.day, t.hour, t.minute, t.second,
                                                         t.microsecond, PyDateTime_TimeZone_UTC,
                                                         PyDateTimeAPI->DateTimeType);
  if (dt == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(dt);
}

double DurationMs(py::handle start, py::handle end) {
  ::qo::mod::observability::utils::time_utils::EnsureDateTimeApi();
  py::object delta = py::reinterpret_borrow<py::object>(end) - py::reinterpret_borrow<py::object>(start);
  if (!PyDelta_Check(delta.ptr())) {
    return py::cast<double>(delta.attr("total_seconds")()) * 1000.0;
  }
  const int64_t micros = (static_cast<int64_t>(PyDateTime_DELTA_GET_DAYS(delta.ptr())) * 86400 +
                          PyDateTime_DELTA_GET_SECONDS(delta.ptr())) *
                             1000000 +
                         PyDateTime_DELTA_GET_MICROSECONDS(delta.ptr());
  return static_cast<double>(micros) / 1e6 * 1000.0;
}

}  // namespace qo::mod::observability

namespace qo::modules {

void BindObservabilityTimeUtils(py::module_& m) {
  m.doc() = "The current time in UTC and the distance between two timestamps in milliseconds.";
  m.def("now_utc", &qo::mod::observability::NowUtc, "The current wall-clock time as a time-zone-aware UTC datetime.");
  m.def("duration_ms", &qo::mod::observability::DurationMs, py::arg("start"), py::arg("end"),
        "Milliseconds from `start` to `end` as a float, exact to the microsecond; negative when `end` is earlier.");
}

}  // namespace qo::modules
