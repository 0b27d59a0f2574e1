#include "bridge/iso_time.hpp"

#include "bridge/datetime_api.hpp"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <optional>

#include "bridge/error.hpp"
#include "bridge/names.hpp"
#include "bridge/values.hpp"
#include "lib/telemetry/clock.hpp"

namespace qo::py {

PyDateTime_CAPI* DateTimeApi() {
  // No guard is held while the import runs (it runs Python code, which may hand the GIL over): a
  // second thread that finds the slot empty imports too, and both get the capsule's one pointer.
  static constinit std::atomic<PyDateTime_CAPI*> api{nullptr};
  if (PyDateTime_CAPI* known = api.load(std::memory_order_acquire)) return known;
  auto* imported = static_cast<PyDateTime_CAPI*>(PyCapsule_Import(PyDateTime_CAPSULE_NAME, 0));
  if (imported == nullptr) throw py::error_already_set();
  api.store(imported, std::memory_order_release);
  return imported;
}

namespace {

py::object PythonFromIsoformat(py::handle text) {
  py::handle fn = Imported(ImportName::kDatetimeDatetimeFromisoformat);
  return Steal(PyObject_CallOneArg(fn.ptr(), text.ptr()));
}

}  // namespace

py::object UtcNow() {
  PyDateTime_CAPI* api = DateTimeApi();
  const int64_t micros = telemetry::NowUnixMicros();
  int64_t second = micros / 1000000;
  if (micros % 1000000 < 0) --second;
  const int microsecond = static_cast<int>(micros - second * 1000000);
  // The calendar fields of the second read last (the GIL guards them): records made in a run, each
  // with a time or two, work them out once a second.
  static int64_t civil_second = INT64_MIN;
  static telemetry::CivilTime civil{};
  if (second != civil_second) {
    civil = telemetry::CivilFromUnixMicros(second * 1000000);
    civil_second = second;
  }
  return Steal(api->DateTime_FromDateAndTime(civil.year, civil.month, civil.day, civil.hour, civil.minute,
                                                  civil.second, microsecond, api->TimeZone_UTC, api->DateTimeType));
}

namespace {

// The local zone's offset from UTC at `seconds` since the epoch, in seconds.
bool LocalOffset(time_t seconds, struct tm* parts, long* offset) {
  if (localtime_r(&seconds, parts) == nullptr) return false;
  *offset = parts->tm_gmtoff;
  return true;
}

}  // namespace

py::object LocalNow() {
  PyDateTime_CAPI* api = DateTimeApi();
  const int64_t micros = telemetry::NowUnixMicros();
  int64_t secs = micros / 1000000;
  int64_t us = micros % 1000000;
  if (us < 0) {
    us += 1000000;
    secs -= 1;
  }
  const time_t seconds = static_cast<time_t>(secs);
  struct tm parts;
  long offset = 0;
  if (!LocalOffset(seconds, &parts, &offset)) RaiseBuiltin(PyExc_OverflowError, "timestamp out of range for platform localtime()");
  // In the hour a change of offset repeats, the reading is marked as the second occurrence (fold 1)
  // when the same wall time came once before, as datetime.now() marks it: the zone's offset a day
  // back tells how far the clock went back, if it did, and the instant that far back showing that
  // older offset read the same wall time. No zone has gone back by more than a day.
  int fold = 0;
  struct tm probe;
  long day_before = 0;
  constexpr time_t kDay = 24 * 3600;
  if (LocalOffset(seconds - kDay, &probe, &day_before) && offset < day_before) {
    long earlier = 0;
    if (LocalOffset(seconds - (day_before - offset), &probe, &earlier) && earlier == day_before) fold = 1;
  }
  return Steal(api->DateTime_FromDateAndTimeAndFold(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                                                         parts.tm_min, parts.tm_sec, static_cast<int>(us), Py_None, fold,
                                                         api->DateTimeType));
}

py::object DatetimeOf(const qo::time::IsoTime& t) {
  PyDateTime_CAPI* api = DateTimeApi();
  py::object zone = py::none();
  if (t.aware && t.offset_us == 0) {
    zone = py::reinterpret_borrow<py::object>(api->TimeZone_UTC);
  } else if (t.aware) {
    const int64_t seconds = t.offset_us / 1000000;
    py::object owned = Steal(api->Delta_FromDelta(0, static_cast<int>(seconds), static_cast<int>(t.offset_us - seconds * 1000000),
                                           /*normalize=*/1, api->DeltaType));
    zone = Steal(api->TimeZone_FromTimeZone(owned.ptr(), nullptr));
  }
  return Steal(api->DateTime_FromDateAndTime(t.year, t.month, t.day, t.hour, t.minute, t.second, t.microsecond,
                                                  zone.ptr(), api->DateTimeType));
}

py::object FromIsoformat(py::handle text) {
  PyObject* o = text.ptr();
  if (PyUnicode_CheckExact(o) && PyUnicode_IS_ASCII(o)) {
    std::string_view ascii(static_cast<const char*>(PyUnicode_DATA(o)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(o)));
    if (std::optional<qo::time::IsoTime> t = qo::time::ReadIsoTime(ascii)) return DatetimeOf(*t);
  }
  return PythonFromIsoformat(text);
}

py::object FromIsoformat(std::string_view utf8) {
  if (std::optional<qo::time::IsoTime> t = qo::time::ReadIsoTime(utf8)) return DatetimeOf(*t);
  return PythonFromIsoformat(FromUtf8(utf8));
}

}  // namespace qo::py
