// quarlo.plugins.isolation: guards a host can put around each plugin: a circuit breaker set up for
// one plugin (recovery time in seconds, one success closes it) and a monitor counting the
// connections, event handlers and services each plugin holds against limits.
//
// Concurrency: event-loop thread, GIL held; no lock.
#include <string>
#include <unordered_map>

#include "bridge/numbers.hpp"
#include "bridge/bridge.hpp"
#include "bridge/class.hpp"
#include "bridge/new_instance.hpp"
#include "bridge/record.hpp"
#include "bridge/reexport.hpp"
#include "quarlo/foundation/resilience/circuit_breaker.hpp"

namespace qo::mod::plugins::isolation {
namespace {
namespace py = pybind11;

// Adds just the plugin's name to the foundation breaker. It is an aggregate whose base comes
// first, so the constructor binding fills it with nested braces; a new member or a changed order
// must be matched there.
struct PluginBreaker : qo::mod::foundation::CircuitBreaker {
  std::string plugin_name;
};

// The defaults are written a second time in the `ResourceLimits` record below, and the two sets
// must agree. `check_limits` compares the connection, event handler and service limits.
struct Limits {
  int64_t max_memory_mb = 512, max_connections = 50, max_file_descriptors = 100, max_event_handlers = 200,
          max_services = 50;
};

struct CheckResult {
  bool within_limits = true;
  py::object violations;
};

// Each dict maps a plugin key to a Python int, and a plugin without an entry counts as zero. All
// four members are Python objects and are therefore named in the class's `GcMembers` list; a new
// Python member belongs there too.
struct Monitor {
  py::object limits;
  py::dict connections, event_handlers, services;
};

// Tests for the key before reading, so asking about an untracked plugin returns 0 and adds no
// entry.
int64_t Count(const py::dict& map, py::handle plugin) {
  if (!map.contains(plugin)) return 0;
  // own number: a count this monitor keeps
  return py::cast<int64_t>(map[plugin]);
}

// A limit of the monitor's limits (a ResourceLimits, or any object with the fields): an int.
int64_t Limit(py::handle limits, const char* field, const char* what) {
  // The attribute is looked up at each call, so a limit changed on the held object takes effect at
  // the next check.
  return qo::py::ReadCount(py::object(limits.attr(field)), what, qo::py::kNoFloor);
}

// The first call for a plugin stores 0 + 1 = 1, the next one 2.
void Bump(py::dict& map, py::handle plugin) { map[plugin] = py::int_(Count(map, plugin) + 1); }

// The membership test matters: `PyDict_DelItem` sets a KeyError for a missing key, and its result
// is not looked at here. Forgetting an untracked plugin is therefore a no-op.
void Forget(py::dict& map, py::handle plugin) {
  if (map.contains(plugin)) PyDict_DelItem(map.ptr(), plugin.ptr());
}

}  // namespace
}  // namespace qo::mod::plugins::isolation

namespace qo::modules {

void BindPluginsIsolation(py::module_& m) {
  namespace iso = qo::mod::plugins::isolation;
  using qo::mod::foundation::CircuitBreaker;
  m.doc() = "Per-plugin guards: a plugin CircuitBreaker and a ResourceMonitor with its limits.";
  // Places `CircuitState` in this module, so that the export list at the end can name it.
  qo::py::ImportNames(m, "quarlo.foundation.resilience.circuit_breaker", {"CircuitState"});
  (void)qo::mod::foundation::CircuitBreakerClass();

  // pybind11 requires a base class to be registered before a class derived from it, hence the
  // `CircuitBreakerClass()` call ahead of this one.
  py::class_<iso::PluginBreaker, CircuitBreaker> breaker(
      m, "CircuitBreaker",
      "The foundation circuit breaker set up for one plugin: opens after `failure_threshold` failures in a row, "
      "lets a trial call through `recovery_timeout` seconds after the last failure, and closes after one success.");
  breaker.def(py::init([](std::string plugin_name, py::object failure_threshold, py::object given_timeout) {
                const int64_t failures = qo::py::ReadCount(failure_threshold, "failure_threshold", qo::py::kNoFloor);
                const double recovery_timeout =
                    qo::py::ReadTime(given_timeout, "recovery_timeout", {.negative_ok = true}).value();
                // The constructor takes seconds and the core is given the value times 1000: the
                // default 60.0 is passed on as 60000.0. The last argument, 1, is the single
                // success that closes the breaker.
                return iso::PluginBreaker{
                    {qo::CircuitBreakerCore(failures, recovery_timeout * 1000.0, 1)}, std::move(plugin_name)};
              }),
              py::arg("plugin_name"), py::arg("failure_threshold") = 5, py::arg("recovery_timeout") = 60.0);
  breaker.def_property_readonly("_plugin_name", [](const iso::PluginBreaker& b) { return b.plugin_name; });

  using L = iso::Limits;
  qo::py::Record<L>(m, "ResourceLimits", "What one plugin may hold.")
      .field("max_memory_mb", &L::max_memory_mb, int64_t{512})
      .field("max_connections", &L::max_connections, int64_t{50})
      .field("max_file_descriptors", &L::max_file_descriptors, int64_t{100})
      .field("max_event_handlers", &L::max_event_handlers, int64_t{200})
      .field("max_services", &L::max_services, int64_t{50});
  using R = iso::CheckResult;
  qo::py::Record<R>(m, "ResourceCheckResult", "The outcome of a limit check: every limit exceeded, in order.")
      .field("within_limits", &R::within_limits)
      .field("violations", &R::violations);
  // Fetched only after the record above has put the class on the module; the monitor's constructor
  // captures it to build default limits.
  py::object limits_cls = m.attr("ResourceLimits");

  using M = iso::Monitor;
  py::class_<M> monitor(m, "ResourceMonitor",
                        "Counts the connections, event handlers and services of each plugin and checks them against "
                        "limits; it never stops a plugin itself.",
                        qo::py::GcMembers<M, &M::limits, &M::connections, &M::event_handlers, &M::services>());
  monitor.def(py::init([limits_cls](py::object limits) {
                // Each monitor made without limits gets its own new instance, so changing one
                // monitor's defaults does not reach another. An object that is passed in is kept
                // as given, and its fields are first read by `check_limits`.
                if (limits.is_none()) limits = limits_cls();
                return M{limits, py::dict(), py::dict(), py::dict()};
              }),
              py::arg("limits") = py::none());
  monitor.def("track_connection", [](M& s, py::object p) { iso::Bump(s.connections, p); }, py::arg("plugin"),
              "Counts one more connection.");
  monitor.def(
      "release_connection",
      [](M& s, py::object p) {
        int64_t n = iso::Count(s.connections, p);
        // A plugin at 1 goes to 0 and keeps its entry. At 0, or when never tracked, nothing is
        // written, so a surplus release cannot make a later count too low.
        if (n > 0) s.connections[p] = py::int_(n - 1);
      },
      py::arg("plugin"), "Counts one connection fewer, never below zero.");
  monitor.def("track_event_handler", [](M& s, py::object p) { iso::Bump(s.event_handlers, p); }, py::arg("plugin"),
              "Counts one more event handler.");
  monitor.def("track_service", [](M& s, py::object p) { iso::Bump(s.services, p); }, py::arg("plugin"),
              "Counts one more service.");
  monitor.def("get_connection_count", [](M& s, py::object p) { return iso::Count(s.connections, p); },
              py::arg("plugin"), "The connections counted for the plugin now (tracked less released); 0 for one never tracked.");
  monitor.def("get_event_handler_count", [](M& s, py::object p) { return iso::Count(s.event_handlers, p); },
              py::arg("plugin"), "The event handlers counted for the plugin; 0 for one never tracked.");
  monitor.def("get_service_count", [](M& s, py::object p) { return iso::Count(s.services, p); }, py::arg("plugin"),
              "The services counted for the plugin; 0 for one never tracked.");
  // Runs the three comparisons in a fixed order without stopping at the first excess, so one
  // result can report several. It changes no count. A limit that is missing or cannot be read
  // raises instead of giving a result.
  monitor.def(
      "check_limits",
      [](M& s, py::object p) {
        py::list violations;
        int64_t connections = iso::Count(s.connections, p);
        const int64_t max_connections = iso::Limit(s.limits, "max_connections", "ResourceLimits max_connections");
        // The comparison is strict: with a limit of 50, a count of 50 adds nothing and 51 adds
        // "connections: 51 > 50". The other two messages carry no numbers.
        if (connections > max_connections) {
          violations.append(py::str("connections: " + std::to_string(connections) + " > " +
                                    std::to_string(max_connections)));
        }
        if (iso::Count(s.event_handlers, p) > iso::Limit(s.limits, "max_event_handlers", "ResourceLimits max_event_handlers")) {
          violations.append(py::str("event_handlers exceeded"));
        }
        if (iso::Count(s.services, p) > iso::Limit(s.limits, "max_services", "ResourceLimits max_services")) {
          violations.append(py::str("services exceeded"));
        }
        // Derived from the list itself, so `within_limits` is true exactly when `violations` is
        // empty.
        bool ok = py::len(violations) == 0;
        return qo::py::NewInstance(R{ok, violations});
      },
      py::arg("plugin"), "Checks the plugin's counts against the limits (a count equal to its limit is within).");
  // Leaves the limits alone. A plugin tracked again afterwards starts from 1.
  monitor.def(
      "clear",
      [](M& s, py::object p) {
        iso::Forget(s.connections, p);
        iso::Forget(s.event_handlers, p);
        iso::Forget(s.services, p);
      },
      py::arg("plugin"), "Forgets the plugin's three counts.");
  monitor.def_property_readonly("_limits", [](M& s) { return s.limits; });
  // This and the next two properties hand out the live dicts, not copies, so a change made through
  // them changes what `check_limits` sees.
  monitor.def_property_readonly("_connections", [](M& s) { return s.connections; });
  monitor.def_property_readonly("_event_handlers", [](M& s) { return s.event_handlers; });
  monitor.def_property_readonly("_services", [](M& s) { return s.services; });
  qo::py::SetExports(m, {"CircuitState", "CircuitBreaker", "ResourceLimits", "ResourceCheckResult", "ResourceMonitor"});
}

}  // namespace qo::modules
