/*
 * Sorts hits in two phases, so that no Python code runs while elements are compared. SortHits
 * first reads each hit of a snapshot into a plain HitKey, with WallMicros for the clock reading
 * and, once an aware time has turned up, OffsetMicros to bring the times to UTC. It then sorts the
 * keys and follows their index back to the snapshot. The caller's list is overwritten in the last
 * step, so an error while reading a hit leaves its order alone.
 */
#include "quarlo/memory/reranker/hit_order.hpp"

#include "bridge/datetime_api.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "bridge/names.hpp"
#include "bridge/numbers.hpp"
#include "lib/memory/scoring.hpp"
#include "quarlo/memory/values.hpp"

namespace qo::mod::memory::reranker::hit_order {

namespace {

struct HitKey {
  // Negated so that an ascending sort puts the highest score first.
  double neg_score = 0.0;
  int64_t wall_us = 0;  // zone-less reading of the time
  int64_t utc_us = 0;   // reading on the UTC line (zoned as given, zone-less as local time)
  bool aware = false;
  std::size_t index = 0;
};

// Needs a datetime object, as the macros do not check the type, and ignores its zone. Day number 2
// at 00:01:01.000005 gives 172861 seconds, so 172861000005.
int64_t WallMicros(PyObject* o) {
  int64_t days = qo::memory::DaysFromCivil(PyDateTime_GET_YEAR(o), static_cast<unsigned>(PyDateTime_GET_MONTH(o)),
                                           static_cast<unsigned>(PyDateTime_GET_DAY(o)));
  int64_t secs = days * 86400 + PyDateTime_DATE_GET_HOUR(o) * 3600 + PyDateTime_DATE_GET_MINUTE(o) * 60 +
                 PyDateTime_DATE_GET_SECOND(o);
  return secs * 1000000 + PyDateTime_DATE_GET_MICROSECOND(o);
}

// Offset from UTC in microseconds of an aware time (or of a zone-less time read as local time);
// 0 when the host cannot say (a time outside its clock's range).
int64_t OffsetMicros(py::handle dt, bool aware) {
  try {
    py::object zoned = aware ? py::reinterpret_borrow<py::object>(dt) : py::object(dt.attr("astimezone")());
    py::object off = zoned.attr("utcoffset")();
    if (off.is_none()) return 0;
    PyObject* d = off.ptr();
    // A timedelta keeps a negative value in its days: UTC-05:00 is -1 day plus 68400 seconds,
    // which sums to -18000 seconds.
    return (static_cast<int64_t>(PyDateTime_DELTA_GET_DAYS(d)) * 86400 + PyDateTime_DELTA_GET_SECONDS(d)) * 1000000 +
           PyDateTime_DELTA_GET_MICROSECONDS(d);
  } catch (py::error_already_set& e) {
    if (!qo::py::IsOrdinary(e)) throw;
    return 0;
  }
}

}  // namespace

void SortHits(py::handle results) {
  UseDateTimeApi();
  py::handle timestamp = qo::py::Imported(qo::py::ImportName::kTimestamp);
  if (!PyList_Check(results.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "results must be a list of RetrievalResult, got " + qo::py::TypeName(results));
  }
  py::list items = py::reinterpret_borrow<py::list>(results);
  // A snapshot owns the hits while their members are read (reading may run Python code).
  py::list snapshot = qo::py::Steal<py::list>(PyList_GetSlice(items.ptr(), 0, PY_SSIZE_T_MAX));
  std::size_t n = static_cast<std::size_t>(PyList_GET_SIZE(snapshot.ptr()));
  std::vector<HitKey> keys(n);
  std::vector<py::object> times(n);
  bool any_aware = false;
  for (std::size_t i = 0; i < n; ++i) {
    py::handle hit = PyList_GET_ITEM(snapshot.ptr(), static_cast<Py_ssize_t>(i));
    keys[i].index = i;
    double score = *qo::py::ReadNumber(py::object(hit.attr("score")), "hit score", qo::py::kAsReal);
    // An unmapped NaN would compare false both ways and break the strict weak ordering that
    // stable_sort requires. Scores 0.9, NaN, 0.2 become -0.9, infinity, -0.2.
    keys[i].neg_score = score != score ? std::numeric_limits<double>::infinity() : -score;  // NaN sorts last
    py::object t = timestamp(py::object(hit.attr("entry")));
    PyObject* tz = PyDateTime_DATE_GET_TZINFO(t.ptr());
    // A tzinfo alone does not make a time aware; its utcoffset() must also return something other
    // than None.
    keys[i].aware = tz != Py_None && !t.attr("utcoffset")().is_none();
    keys[i].wall_us = WallMicros(t.ptr());
    any_aware = any_aware || keys[i].aware;
    times[i] = std::move(t);
  }
  // When all times are zone-less, the wall readings compare directly and no offset is looked up.
  if (any_aware) {
    for (std::size_t i = 0; i < n; ++i) {
      bool is_min = keys[i].wall_us == 0 && !keys[i].aware;
      // 12:00 at +02:00 becomes 10:00 UTC. The INT64_MIN case sorts first among equal scores and
      // skips the local-time conversion.
      keys[i].utc_us = is_min ? INT64_MIN : keys[i].wall_us - OffsetMicros(times[i], keys[i].aware);
    }
  }
  std::stable_sort(keys.begin(), keys.end(), [any_aware](const HitKey& a, const HitKey& b) {
    if (a.neg_score != b.neg_score) return a.neg_score < b.neg_score;
    return any_aware ? a.utc_us < b.utc_us : a.wall_us < b.wall_us;
  });
  py::list ordered(n);
  for (std::size_t i = 0; i < n; ++i) {
    PyObject* item = PyList_GET_ITEM(snapshot.ptr(), static_cast<Py_ssize_t>(keys[i].index));
    // PyList_SET_ITEM takes over a reference, while the snapshot keeps its own, so each item needs
    // one more.
    Py_INCREF(item);
    PyList_SET_ITEM(ordered.ptr(), static_cast<Py_ssize_t>(i), item);
  }
  // Replaces the whole content but keeps the list object, so other holders of the list see the new
  // order. Changes made to the list while the hits were read are overwritten by the snapshot's
  // items.
  if (PyList_SetSlice(items.ptr(), 0, PY_SSIZE_T_MAX, ordered.ptr()) < 0) throw py::error_already_set();
}

}  // namespace qo::mod::memory::reranker::hit_order
