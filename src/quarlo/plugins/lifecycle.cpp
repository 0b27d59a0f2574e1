// quarlo.plugins.lifecycle: plugin health (`HealthStatus`, its ranking `_HEALTH_PRIORITY` and the
// `PluginHealthTracker` folding per-plugin statuses into one), and `ErrorBoundary`, which guards
// calls into one plugin: an ordinary error is counted, kept, logged as a warning and swallowed;
// cancellation, keyboard interrupts and exit requests pass through untouched.
//
// Concurrency: event-loop thread, GIL held; no lock.
#include "bridge/bridge.hpp"
#include "bridge/class.hpp"
#include "bridge/imports.hpp"
#include "bridge/reexport.hpp"
#include "bridge/values.hpp"

namespace qo::mod::plugins::lifecycle {
namespace {
namespace py = pybind11;

constexpr const char* kLogger = "quarlo.plugins.lifecycle";
PyObject* g_health_cls = nullptr;
PyObject* g_priority = nullptr;  // dict HealthStatus -> rank

struct Boundary {
  py::object plugin_name;
  int64_t failure_threshold = 5;
  int64_t failure_count = 0;
  py::object last_error;
};

struct Tracker {
  py::dict statuses;
};

py::object Member(const char* name) { return py::handle(g_health_cls).attr(name); }

int64_t Rank(py::handle status) {
  PyObject* rank = PyDict_GetItemWithError(g_priority, status.ptr());
  if (rank == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    qo::py::RaiseBuiltin(PyExc_ValueError,
                         "not a HealthStatus: " + qo::py::Repr(status) +
                             " (expected one of 'unknown', 'healthy', 'degraded', 'unhealthy', 'error')");
  }
  return PyLong_AsLongLong(rank);
}

py::object Call(py::object self, py::object fn, py::args args, py::kwargs kwargs) {
  Boundary& b = qo::py::Self<Boundary>(self);
  py::object plugin_name = b.plugin_name;
  try {
    py::object result = fn(*args, **kwargs);
    qo::py::Self<Boundary>(self).failure_count = 0;
    return result;
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;  // cancellation, KeyboardInterrupt, SystemExit
    py::object error = e.value();
    Boundary& after = qo::py::Self<Boundary>(self);
    after.failure_count += 1;
    after.last_error = error;
    qo::py::LogWarning(kLogger, "Plugin '%s' error: %s", plugin_name, error);
    return py::none();
  }
}

}  // namespace
}  // namespace qo::mod::plugins::lifecycle

namespace qo::modules {

void BindPluginsLifecycle(py::module_& m) {
  namespace lc = qo::mod::plugins::lifecycle;
  m.doc() =
      "Plugin health and guards: `HealthStatus` (the health a plugin or service reports), `PluginHealthTracker` "
      "and `ErrorBoundary`.";
  py::object health = qo::py::MakeEnumClass(m, "HealthStatus",
                                            {{"UNKNOWN", "unknown"},
                                             {"HEALTHY", "healthy"},
                                             {"DEGRADED", "degraded"},
                                             {"UNHEALTHY", "unhealthy"},
                                             {"ERROR", "error"}},
                                            qo::py::EnumKind::kStr,
                                            "The health a plugin or service reports; each member equals its text value.");
  lc::g_health_cls = py::object(health).release().ptr();
  py::dict priority;
  priority[health.attr("HEALTHY")] = 0;
  priority[health.attr("UNKNOWN")] = 1;
  priority[health.attr("DEGRADED")] = 2;
  priority[health.attr("UNHEALTHY")] = 3;
  priority[health.attr("ERROR")] = 4;
  m.attr("_HEALTH_PRIORITY") = priority;
  lc::g_priority = py::object(priority).release().ptr();

  using B = lc::Boundary;
  py::class_<B> boundary(m, "ErrorBoundary",
                         "Guards calls into one plugin: `call(fn, *args, **kwargs)` returns fn's result, or None when "
                         "fn raised an ordinary error, which is counted in `failure_count`, kept in `last_error` and "
                         "logged as a warning. Cancellation and exit signals pass through. A None result is ambiguous: "
                         "read `failure_count` to tell a failure from a success returning None.",
                         qo::py::GcMembers<B, &B::plugin_name, &B::last_error>());
  boundary.def(py::init([](py::object plugin_name, int64_t failure_threshold) {
                 return B{plugin_name, failure_threshold, 0, py::none()};
               }),
               py::arg("plugin_name"), py::arg("failure_threshold") = 5);
  boundary.def("call", &lc::Call, py::arg("fn"),
               "Runs fn(*args, **kwargs) in this thread (an awaitable result is returned unawaited); None when it "
               "raised an ordinary error.");
  boundary.def_readwrite("failure_count", &B::failure_count, "Failures since the last successful call.");
  boundary.def_readwrite("last_error", &B::last_error, "The most recent error caught, or None.");
  boundary.def_property_readonly("_plugin_name", [](B& b) { return b.plugin_name; });
  boundary.def_property_readonly("_failure_threshold", [](B& b) { return b.failure_threshold; });

  using T = lc::Tracker;
  py::class_<T> tracker(m, "PluginHealthTracker",
                        "The last reported HealthStatus of each plugin, and their aggregate.",
                        qo::py::GcMembers<T, &T::statuses>());
  tracker.def(py::init([] { return T{py::dict()}; }));
  tracker.def(
      "set_status",
      [](T& t, py::object name, py::object status) {
        py::object member = py::handle(lc::g_health_cls)(status);
        t.statuses[name] = member;
      },
      py::arg("plugin_name"), py::arg("status"), "Records the plugin's current status.");
  tracker.def(
      "get_status",
      [](T& t, py::object name) -> py::object {
        if (!t.statuses.contains(name)) return lc::Member("UNKNOWN");
        return t.statuses[name];
      },
      py::arg("plugin_name"), "The plugin's recorded status, or UNKNOWN.");
  tracker.def(
      "aggregate",
      [](T& t) -> py::object {
        if (t.statuses.empty()) return lc::Member("UNKNOWN");
        py::object worst = lc::Member("HEALTHY");
        int64_t worst_rank = 0;
        for (auto item : t.statuses) {
          int64_t rank = lc::Rank(item.second);
          if (rank > worst_rank) {
            worst_rank = rank;
            worst = py::reinterpret_borrow<py::object>(item.second);
          }
        }
        if (worst_rank == 4) return lc::Member("DEGRADED");
        return worst;
      },
      "The worst recorded status (ERROR counts as DEGRADED); UNKNOWN when none is recorded.");
  tracker.def(
      "remove",
      [](T& t, py::object name) {
        if (t.statuses.contains(name)) PyDict_DelItem(t.statuses.ptr(), name.ptr());
      },
      py::arg("plugin_name"), "Forgets the plugin's status.");
  tracker.def_property_readonly("_statuses", [](T& t) { return t.statuses; });
  qo::py::SetExports(m, {"HealthStatus", "ErrorBoundary", "PluginHealthTracker"});
}

}  // namespace qo::modules
