// quarlo.capabilities.health: the health state of capability implementations, the per-entry health
// record with its failure bookkeeping, and the monitor that runs one asynchronous check.
#include <cstdint>

#include "bridge/names.hpp"
#include "lib/telemetry/clock.hpp"
#include "quarlo/capabilities/entries.hpp"

namespace qo::mod::capabilities {

// Keeps health bookkeeping in two separate ways. RecordSuccess and RecordFailure update an
// existing status in place and count failures in a row, so an entry degrades step by step. The
// monitor instead awaits a checker once and returns a new status that is either healthy or
// unhealthy, without touching any entry; it remembers only when its last check started. The
// helpers at the top let the other capability code create a status and recognise one behind a
// Python object.
py::object UtcNow() { return qo::py::UtcNow(); }

// Makes a new object per call. Entries use it as the factory for their `health` field, so two
// entries never share one failure count.
py::object NewHealthStatus() { return py::cast(HealthStatus{}); }

// Gives direct access to the C++ status behind a Python object. Null means the object is of
// another type, and callers then read its attributes instead. The pointer is borrowed and lasts
// only as long as `obj` does.
HealthStatus* AsHealth(py::handle obj) {
  // Looked up once and kept. The lookup finds the type only after HealthStatus has been bound, so
  // the first call must come after that.
  static PyTypeObject* type = py::detail::get_type_info(typeid(HealthStatus))->type;
  if (!PyObject_TypeCheck(obj.ptr(), type)) return nullptr;
  HealthStatus* h = qo::py::SelfPtr<HealthStatus>(obj.ptr());
  // The type matches but no C++ value is behind it, a different case from the null above: the
  // Python error already set is passed on.
  if (h == nullptr) throw py::error_already_set();
  return h;
}

}  // namespace qo::mod::capabilities

namespace qo::mod::capabilities::health {
namespace py = pybind11;
using qo::mod::capabilities::HealthState;
using qo::mod::capabilities::HealthStatus;

constexpr int64_t kUnhealthyAfter = 3;
constexpr double kScoreStep = 0.2;

// One success undoes any number of failures: an unhealthy status goes straight back to healthy
// with a full score, with no steps between.
void RecordSuccess(HealthStatus& s) {
  s.status = HealthState::kHealthy;
  s.health_score = 1.0;
  s.consecutive_failures = 0;
  s.last_check = qo::mod::capabilities::UtcNow();
  s.message.reset();
  s.error = py::none();
}

// Text and error describe the latest failure only; a call without them clears what an earlier
// failure left.
void RecordFailure(HealthStatus& s, std::optional<std::string> message, py::object error) {
  // Counted before the comparison below, so the third failure in a row is itself the one that
  // turns the status unhealthy.
  s.consecutive_failures += 1;
  s.last_check = qo::mod::capabilities::UtcNow();
  s.message = std::move(message);
  s.error = std::move(error);
  // Tested first because the degraded branch would also accept these counts. Two failures give 1.0
  // - 0.2 * 2 = 0.6; a third would give 0.4 by that formula but is set to 0.0 here.
  if (s.consecutive_failures >= kUnhealthyAfter) {
    s.status = HealthState::kUnhealthy;
    s.health_score = 0.0;
  } else if (s.consecutive_failures >= 1) {
    s.status = HealthState::kDegraded;
    s.health_score = 1.0 - kScoreStep * static_cast<double>(s.consecutive_failures);
  }
}

// Typed state: the interval and the wall-clock time the last check started (no Python objects).
struct Monitor {
  int64_t check_interval_ms = 60000;
  // Empty until the first check starts, which makes that check due at once.
  std::optional<int64_t> last_check_time;  // microseconds since the epoch

  // Only answers whether a check is due; Check does not ask it and runs whenever it is called.
  bool ShouldCheck() const {
    if (!last_check_time) return true;
    // Dividing as a double keeps the fraction: 59,999,999 microseconds are 59,999.999 ms, not yet
    // due at 60,000, while one microsecond more is.
    double elapsed_ms = static_cast<double>(::qo::telemetry::NowUnixMicros() - *last_check_time) / 1000.0;
    return elapsed_ms >= static_cast<double>(check_interval_ms);
  }
};

// Builds the failed result from a new status and does not go through RecordFailure. A single
// failed check is therefore UNHEALTHY at once, never DEGRADED, and the failure count keeps its
// default.
py::object Unhealthy(py::object message, py::object error) {
  HealthStatus s;
  s.status = HealthState::kUnhealthy;
  s.health_score = 0.0;
  s.message = message.is_none() ? std::nullopt : std::optional<std::string>(py::cast<std::string>(py::str(message)));
  s.error = std::move(error);
  s.last_check = qo::mod::capabilities::UtcNow();
  return py::cast(std::move(s));
}

// The coroutine takes its arguments by value, so its frame keeps the monitor and the checker alive
// while it is suspended.
qo::py::Task<py::object> Check(py::object self, py::object checker) {
  Monitor& monitor = self.cast<Monitor&>();
  // Set before anything is awaited: ShouldCheck then counts from the start of a check that is
  // still running, and a check that fails uses up the interval too.
  monitor.last_check_time = ::qo::telemetry::NowUnixMicros();
  py::object outcome;
  try {
    // Called inside the try block, so a checker that raises at once is reported just like one
    // whose awaitable fails.
    py::object awaitable = checker();
    outcome = co_await qo::py::Await(std::move(awaitable));
  } catch (py::error_already_set& e) {
    // Errors that do not count as ordinary go on to the awaiting caller and produce no status.
    if (!qo::py::IsOrdinary(e)) throw;
    py::object error = e.value();
    co_return Unhealthy(py::str(error), error);
  }
  // Testing truth can run the result's own `__bool__` or `__len__`, which may raise; -1 reports
  // that, apart from a plain false.
  int truth = PyObject_IsTrue(outcome.ptr());
  if (truth < 0) {
    // Takes over the pending Python error, which also clears it from the interpreter before more
    // Python calls are made.
    py::error_already_set e;
    if (!qo::py::IsOrdinary(e)) throw e;
    py::object error = e.value();
    co_return Unhealthy(py::str(error), error);
  }
  if (truth == 1) {
    HealthStatus s;
    s.status = HealthState::kHealthy;
    RecordSuccess(s);
    co_return py::cast(std::move(s));
  }
  // Any false result ends here, so a checker that returns None by having no return statement
  // counts as failed. No exception exists in this case, hence None as the error.
  co_return Unhealthy(py::str("Health check returned False"), py::none());
}

// Adds whole microseconds to an aware UTC epoch, which avoids the rounding of a timestamp in
// floating-point seconds: 1,500,000 gives 1970-01-01 00:00:01.5 UTC.
py::object ToDatetime(int64_t us) {
  py::handle fromtimestamp = qo::py::Imported(qo::py::ImportName::kDatetimeDatetimeFromtimestamp);
  py::handle utc = qo::py::Imported(qo::py::ImportName::kDatetimeTimezoneUtc);
  py::handle timedelta = qo::py::Imported(qo::py::ImportName::kDatetimeTimedelta);
  py::object epoch = fromtimestamp(0, utc);
  return epoch + timedelta(py::arg("microseconds") = us);
}

}  // namespace qo::mod::capabilities::health

namespace qo::modules {

void BindCapabilitiesHealth(py::module_& m) {
  namespace capabilities_health = qo::mod::capabilities::health;
  using qo::mod::capabilities::HealthState;
  using qo::mod::capabilities::HealthStatus;
  m.doc() = "Health of capability implementations: the state enum, the per-entry health record and the monitor.";
  qo::py::Enum<HealthState>(m, "HealthState",
                            {{HealthState::kHealthy, "HEALTHY", "healthy"},
                             {HealthState::kDegraded, "DEGRADED", "degraded"},
                             {HealthState::kUnhealthy, "UNHEALTHY", "unhealthy"},
                             {HealthState::kUnknown, "UNKNOWN", "unknown"}},
                            qo::py::EnumKind::kStr,
                            "Health of one capability implementation; a member equals its lower-case text.");
  qo::py::Record<HealthStatus> rec(m, "HealthStatus",
                                   "Health of one implementation entry: state, score (1.0 usable .. 0.0), failures "
                                   "in a row, time of the last recorded outcome, and the last failure's text and "
                                   "error.");
  // A new status is UNKNOWN with a full score. Resolution excludes only UNHEALTHY, so an entry
  // that was never checked can be chosen.
  rec.field("status", &HealthStatus::status, HealthState::kUnknown)
      .field("health_score", &HealthStatus::health_score, 1.0)
      .field("consecutive_failures", &HealthStatus::consecutive_failures, int64_t{0})
      .field("last_check", &HealthStatus::last_check, qo::py::kNone)
      .field("message", &HealthStatus::message, qo::py::kNone)
      .field("error", &HealthStatus::error, qo::py::kNone);
  rec.cls().def("record_success", [](HealthStatus& s) { capabilities_health::RecordSuccess(s); },
                "Records a success: HEALTHY, score 1.0, no failures, no message or error, last_check now.");
  rec.cls().def(
      "record_failure",
      [](HealthStatus& s, std::optional<std::string> message, py::object error) {
        capabilities_health::RecordFailure(s, std::move(message), std::move(error));
      },
      py::arg("message") = py::none(), py::arg("error") = py::none(),
      "Records one failure: DEGRADED with score 0.8, then 0.6; UNHEALTHY with 0.0 from the third failure in a row.");

  py::class_<capabilities_health::Monitor> mon(m, "HealthMonitor",
                             "Tells when a health check is due and runs one asynchronous check into a new "
                             "HealthStatus.");
  // Past 64 bits the interval saturates: a check that is never due again.
  mon.def(py::init([](py::object interval) {
            // No floor is set, so zero and negative intervals are accepted; with those a check is
            // due again as soon as one has started.
            return capabilities_health::Monitor{qo::py::ReadCount(interval, "check_interval_ms", qo::py::kNoFloor), std::nullopt};
          }),
          py::arg("check_interval_ms") = 60000);
  mon.def_property_readonly("check_interval_ms", [](const capabilities_health::Monitor& s) { return s.check_interval_ms; },
                            "Milliseconds that must pass between checks.");
  mon.def_property_readonly("_check_interval_ms", [](const capabilities_health::Monitor& s) { return s.check_interval_ms; });
  // Converted anew on each read, since the monitor stores a plain integer; None means that no
  // check has started.
  mon.def_property_readonly("_last_check_time", [](const capabilities_health::Monitor& s) -> py::object {
    if (!s.last_check_time) return py::none();
    return capabilities_health::ToDatetime(*s.last_check_time);
  });
  mon.def("should_check", &capabilities_health::Monitor::ShouldCheck,
          "True when no check has started yet or the interval has passed since the last one started.");
  qo::py::DefAsync(mon, "check", [](py::object self, py::object checker) { return capabilities_health::Check(self, checker); },
                   "self, checker",
                   "Awaits checker(): a true result gives a HEALTHY status; false or an error gives an UNHEALTHY "
                   "one carrying the reason. Restarts the interval before the checker runs.");
  qo::mod::capabilities::DefSignature(rec.cls(), "record_success", "self");
  qo::mod::capabilities::DefSignature(rec.cls(), "record_failure", "self, message=None, error=None");
  qo::mod::capabilities::DefSignature(mon, "__init__", "self, check_interval_ms=60000");
  qo::mod::capabilities::DefSignature(mon, "should_check", "self");
  m.attr("__all__") = py::list(py::make_tuple("HealthState", "HealthStatus", "HealthMonitor"));
}

}  // namespace qo::modules
