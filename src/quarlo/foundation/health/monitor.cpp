// quarlo.foundation.health.monitor: runs health checkers and summarises their latest reports.
#include <string>

#include "quarlo/foundation/health/report.hpp"

namespace qo::mod::foundation::health::monitor {
using namespace ::qo::mod::foundation;
namespace py = pybind11;
namespace {

// Runs registered checkers one after another and derives an overall status and score from their
// latest reports. `check_all` fills the report dictionary, and the getters only read it, so they
// reflect the last pass and never start a probe. Both fields are Python containers, and
// `check_all` hands out the report dictionary itself, so changes a caller makes to it show in
// later summaries.
struct HealthMonitor {
  py::list checkers;
  py::dict reports;
};

qo::py::Task<py::object> CheckAll(py::object self) {
  // A second reference to the same list, not a copy. It keeps the list alive across the awaits
  // even if the monitor's field is given another list meanwhile.
  py::list checkers = qo::py::Self<HealthMonitor>(self).checkers;
  // The live list, by position: a checker registered during a pass is still reached by it.
  for (std::size_t i = 0; i < static_cast<std::size_t>(py::len(checkers)); ++i) {
    py::object checker = checkers[i];
    // Other tasks may run while this waits. If the check raises, the pass ends here: reports
    // already stored stay, and the remaining checkers are not run.
    py::object report = co_await qo::py::CallMaybeAsync(checker.attr("check"));
    py::object name = checker.attr("name");
    // The monitor is looked up again after the await, so the report goes into the dictionary the
    // field holds now. A report with the same name is replaced.
    qo::py::Self<HealthMonitor>(self).reports[name] = report;
  }
  co_return qo::py::Self<HealthMonitor>(self).reports;
}

// A status that does not convert to `HealthState` counts as unknown, so one odd report cannot stop
// the summary. A report with no `status` attribute still raises.
HealthState StatusOf(py::handle report) {
  HealthState s = HealthState::kUnknown;
  if (!qo::py::FromPython<HealthState>(report.attr("status"), &s)) return HealthState::kUnknown;
  return s;
}

}  // namespace
}  // namespace qo::mod::foundation::health::monitor

namespace qo::modules {

void BindFoundationHealthMonitor(py::module_& m) {
  using namespace ::qo::mod::foundation::health::monitor;
  qo::py::ImportModule("quarlo.foundation.health.checker");
  qo::py::Record<HealthMonitor> rec(m, "HealthMonitor",
                                    "Runs its health checkers and keeps the latest report of each under the "
                                    "checker's name.");
  rec.field("checkers", &HealthMonitor::checkers, qo::py::kNewList)
      .field("_reports", &HealthMonitor::reports, qo::py::kNewDict);
  auto& cls = rec.cls();
  cls.def(
      "register", [](HealthMonitor& self, py::object checker) { self.checkers.append(checker); }, py::arg("checker"),
      "Appends `checker` (duplicates are kept and run too).");
  qo::py::DefAsync(cls, "check_all", [](py::object self) { return CheckAll(std::move(self)); },
                   "self",
                   "Runs every checker in order, stores each report under the checker's name and returns the "
                   "monitor's own report dictionary. A checker's error reaches the caller.");
  cls.def(
      "get_report",
      [](HealthMonitor& self, py::object name) -> py::object {
        if (self.reports.contains(name)) return self.reports[name];
        return py::none();
      },
      py::arg("name"), "The stored report for `name`, or None.");
  cls.def(
      "get_overall_status",
      [](HealthMonitor& self) {
        // Needed before the loop: `all_healthy` starts out true, so an empty dictionary would
        // otherwise be reported as healthy.
        if (py::len(self.reports) == 0) return HealthState::kUnknown;
        bool all_healthy = true, any_unhealthy = false, any_degraded = false;
        for (auto item : self.reports) {
          HealthState s = StatusOf(item.second);
          all_healthy = all_healthy && s == HealthState::kHealthy;
          any_unhealthy = any_unhealthy || s == HealthState::kUnhealthy;
          any_degraded = any_degraded || s == HealthState::kDegraded;
        }
        // The order of the tests sets the precedence. Degraded with unhealthy gives `UNHEALTHY`,
        // healthy with degraded gives `DEGRADED`, and healthy with unknown gives `UNKNOWN`, since
        // no flag is set.
        if (all_healthy) return HealthState::kHealthy;
        if (any_unhealthy) return HealthState::kUnhealthy;
        if (any_degraded) return HealthState::kDegraded;
        return HealthState::kUnknown;
      },
      "UNKNOWN with no reports; HEALTHY when all are healthy; else UNHEALTHY if any is, else DEGRADED if any "
      "is, else UNKNOWN.");
  cls.def(
      "get_overall_score",
      [](HealthMonitor& self) {
        std::size_t n = py::len(self.reports);
        // Keeps the division below away from zero. With reports scoring 1.0 and 0.5 the result is
        // 0.75.
        if (n == 0) return 0.0;
        double sum = 0.0;
        for (auto item : self.reports) sum += qo::py::ReadNumber(item.second.attr("health_score"), "health_score");
        return sum / static_cast<double>(n);
      },
      "The mean health score of the stored reports; 0.0 when there are none.");
  m.attr("__all__") = py::list(py::make_tuple("HealthMonitor"));
}

}  // namespace qo::modules
