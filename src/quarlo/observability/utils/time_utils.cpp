/*
 * Reads the clock as Python datetimes and measures between them with integer microseconds where it
 * can. NowUtc stamps moments with the interpreter's UTC object, DurationMs subtracts two of them,
 * and UtcMicros turns such a moment back into a Unix count without calling Python methods.
 */
#include "quarlo/observability/utils/time_utils.hpp"

#include "bridge/datetime_api.hpp"

#include "lib/telemetry/clock.hpp"

namespace qo::mod::observability {
namespace py = pybind11;

py::object NowUtc() {
  // The datetime C API pointer is null until it has been loaded, so this precedes every use of it.
  UseDateTimeApi();
  qo::telemetry::CivilTime t = qo::telemetry::CivilFromUnixMicros(qo::telemetry::NowUnixMicros());
  return qo::py::Steal(PyDateTimeAPI->DateTime_FromDateAndTime(t.year, t.month, t.day, t.hour, t.minute, t.second,
                                                         t.microsecond, PyDateTime_TimeZone_UTC,
                                                         PyDateTimeAPI->DateTimeType));
}

double DurationMs(py::handle start, py::handle end) {
  UseDateTimeApi();
  py::object delta = py::reinterpret_borrow<py::object>(end) - py::reinterpret_borrow<py::object>(start);
  if (!PyDelta_Check(delta.ptr())) {
    // own number: a timedelta's seconds
    return py::cast<double>(delta.attr("total_seconds")()) * 1000.0;
  }
  // A timedelta keeps only its days negative: one microsecond backwards is -1 day, 86399 s and
  // 999999 us, which sums to -1 here.
  const int64_t micros = (static_cast<int64_t>(PyDateTime_DELTA_GET_DAYS(delta.ptr())) * 86400 +
                          PyDateTime_DELTA_GET_SECONDS(delta.ptr())) *
                             1000000 +
                         PyDateTime_DELTA_GET_MICROSECONDS(delta.ptr());
  // Divides and then multiplies, as `total_seconds() * 1000` does, so both paths round alike.
  return static_cast<double>(micros) / 1e6 * 1000.0;
}

std::optional<int64_t> UtcMicros(py::handle moment) {
  UseDateTimeApi();
  PyObject* p = moment.ptr();
  // Compares the zone by identity: a naive datetime, or another zone object with zero offset,
  // gives nullopt.
  if (!PyDateTime_Check(p) || PyDateTime_DATE_GET_TZINFO(p) != PyDateTime_TimeZone_UTC) return std::nullopt;
  // Days from the civil date (proleptic Gregorian), then the time of day.
  int64_t y = PyDateTime_GET_YEAR(p);
  const int64_t m = PyDateTime_GET_MONTH(p);
  const int64_t d = PyDateTime_GET_DAY(p);
  // Years are counted from March, which puts the leap day at the end; January and February belong
  // to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the year is 1969, era 4 and doe 135080, so 584388 + 135080 - 719468 gives day
  // 0.
  const int64_t days = era * 146097 + doe - 719468;
  const int64_t seconds = days * 86400 + PyDateTime_DATE_GET_HOUR(p) * 3600 + PyDateTime_DATE_GET_MINUTE(p) * 60 +
                          PyDateTime_DATE_GET_SECOND(p);
  return seconds * 1000000 + PyDateTime_DATE_GET_MICROSECOND(p);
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
