// quarlo.foundation.health.report: the health record and its states.
#include "quarlo/foundation/health/report.hpp"

#include "bridge/record_fields.hpp"
#include "bridge/owned_items.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

namespace qo::mod::foundation::health::report {
using namespace ::qo::mod::foundation;
namespace py = pybind11;
namespace {

// Keeps one component's health as a record that is updated in place by `record_success` and
// `record_failure` and exported by `to_dict`. Each update moves the counters, score, status and
// timestamp together. The record stays out of Python's garbage collector while its fields hold
// only simple values, so the methods that may store a container or an exception in it must have it
// tracked again.
struct HealthReport {
  HealthState status = HealthState::kUnknown;
  double health_score = 1.0;
  std::string component_name;
  // Both dicts are made on first read: a report of counters and texts stays out of the collector.
  qo::py::CoercedLazyDict dependencies;
  double latency_ms = 0.0;
  int64_t consecutive_failures = 0;
  int64_t total_successes = 0;
  int64_t total_failures = 0;
  qo::py::CoercedLazyDict metadata;
  std::optional<std::string> message;
  py::object error;
  py::object timestamp;
};

py::object UtcNow() { return qo::py::UtcNow(); }

}  // namespace
}  // namespace qo::mod::foundation::health::report

namespace qo::modules {

void BindFoundationHealthReport(py::module_& m) {
  using namespace ::qo::mod::foundation::health::report;
  // Registered ahead of the record, whose `status` field defaults to one of these members.
  qo::py::Enum<HealthState>(m, "HealthState",
                            {{HealthState::kHealthy, "HEALTHY", "healthy"},
                             {HealthState::kDegraded, "DEGRADED", "degraded"},
                             {HealthState::kUnhealthy, "UNHEALTHY", "unhealthy"},
                             {HealthState::kUnknown, "UNKNOWN", "unknown"}},
                            qo::py::EnumKind::kStr, "Health of a component.");
  qo::py::Record<HealthReport> rec(m, "HealthReport",
                                   "One component's health: status, a score from 0.0 to 1.0, counters, latency, "
                                   "dependency states, metadata, the last failure and the time of the last change.");
  // Leaves a report untracked by the collector as long as its fields are atomic. This is why
  // `record_failure` and `to_dict` call `TrackAgain`; a new method that stores a collectable
  // object has to do the same, or a reference cycle through the report could not be found.
  rec.untracked_while_atomic()
      .field("status", &HealthReport::status, HealthState::kUnknown)
      .field("health_score", &HealthReport::health_score, 1.0)
      .field("component_name", &HealthReport::component_name, std::string())
      .field("dependencies", &HealthReport::dependencies, qo::py::kNewDict)
      .field("latency_ms", &HealthReport::latency_ms, 0.0)
      .field("consecutive_failures", &HealthReport::consecutive_failures, int64_t{0})
      .field("total_successes", &HealthReport::total_successes, int64_t{0})
      .field("total_failures", &HealthReport::total_failures, int64_t{0})
      .field("metadata", &HealthReport::metadata, qo::py::kNewDict)
      .field("message", &HealthReport::message, qo::py::kNone)
      .field("error", &HealthReport::error, qo::py::kNone)
      .field("timestamp", &HealthReport::timestamp, qo::py::UnshownFactory([] { return UtcNow(); }));
  rec.cls().def(
      "record_success",
      [](HealthReport& r) {
        // Only the streak is reset. The total of failures and the last message and error stay, so
        // a healthy report can still show what went wrong last.
        r.consecutive_failures = 0;
        r.total_successes += 1;
        // A success restores half of what a failure takes: after one failure at 1.0 the score is
        // 0.8, and two successes bring it back to about 1.0. The status does not wait for that and
        // is healthy after the first.
        r.health_score = std::min(1.0, r.health_score + 0.1);
        r.status = HealthState::kHealthy;
        r.timestamp = UtcNow();
      },
      "Counts a success: the score rises by 0.1 up to 1.0 and the status becomes HEALTHY.");
  rec.cls().def(
      "record_failure",
      [](py::handle self, std::optional<std::string> message, py::object error) {
        HealthReport& r = qo::py::Self<HealthReport>(self);
        // Must come before `error` is moved into the record below, as the test reads the argument.
        if (PyObject_IS_GC(error.ptr())) qo::py::TrackAgain(self);  // an exception refers to its frames
        r.consecutive_failures += 1;
        r.total_failures += 1;
        // From a fresh report, three failures give scores of about 0.8, 0.6 and 0.4, with the
        // status going `DEGRADED`, `DEGRADED`, `UNHEALTHY`.
        r.health_score = std::max(0.0, r.health_score - 0.2);
        // Replaced even when the argument is None, so a failure reported without details clears
        // those of the one before.
        r.message = std::move(message);
        r.error = std::move(error);
        r.timestamp = UtcNow();
        // Uses the streak already raised above, so the third failure in a row is the one that
        // turns the status. A success in between starts the count again.
        if (r.consecutive_failures >= 3) {
          r.status = HealthState::kUnhealthy;
        } else if (r.consecutive_failures >= 1) {
          r.status = HealthState::kDegraded;
        }
      },
      py::arg("message") = py::none(), py::arg("error") = py::none(),
      "Counts a failure: the score falls by 0.2 down to 0.0, the message and error are replaced, and the "
      "status becomes DEGRADED, or UNHEALTHY from the third failure in a row.");
  rec.cls().def(
      "to_dict",
      [](py::handle self) {
        HealthReport& r = qo::py::Self<HealthReport>(self);
        py::dict d;
        d["status"] = qo::py::ToPython(r.status).attr("value");
        d["health_score"] = r.health_score;
        d["component_name"] = r.component_name;
        // A new dictionary, so changing the exported dependencies leaves the report's own
        // untouched, unlike the metadata below.
        py::dict deps;
        for (auto item : qo::py::DictPairs(r.dependencies.Peek())) {
          py::handle state = item.second;
          // Enum members are reduced to their value and anything without a `value` goes in as it
          // is, so `HealthState.DEGRADED` and the plain text `degraded` export alike.
          deps[item.first] = qo::py::HasAttr(state, "value") ? state.attr("value") : py::reinterpret_borrow<py::object>(state);
        }
        d["dependencies"] = deps;
        d["latency_ms"] = r.latency_ms;
        d["consecutive_failures"] = r.consecutive_failures;
        d["total_successes"] = r.total_successes;
        d["total_failures"] = r.total_failures;
        // The record's own metadata, made and kept when it was not yet.
        const bool made = static_cast<bool>(r.metadata.Stored());
        // The report and the result share this dictionary: a key added to the exported metadata
        // also appears in the report.
        d["metadata"] = r.metadata.Get();
        // The report has just gained a container, so it can now be part of a reference cycle and
        // the collector has to know it.
        if (!made) qo::py::TrackAgain(self);
        d["message"] = r.message ? py::object(py::str(*r.message)) : py::object(py::none());
        d["timestamp"] = r.timestamp.attr("isoformat")();
        return d;
      },
      "A new dictionary of eleven keys (every field but `error`), states as their value text and the "
      "timestamp as ISO 8601 text.");
  m.attr("__all__") = py::list(py::make_tuple("HealthState", "HealthReport"));
}

}  // namespace qo::modules
