// quarlo.plugins.lifecycle: the plugin lifecycle state machine (`PluginState`, the fixed
// `VALID_TRANSITIONS` table, `TERMINAL_STATES`, `PluginStateMachine` and
// `InvalidStateTransitionError`), plugin health (`HealthStatus`, its ranking `_HEALTH_PRIORITY` and the
// `PluginHealthTracker` folding per-plugin statuses into one), and `ErrorBoundary`, which guards
// calls into one plugin: an ordinary error is counted, kept, logged as a warning and swallowed;
// cancellation, keyboard interrupts and exit requests pass through untouched.
//
// Concurrency: event-loop thread, GIL held; no lock.
#include <array>

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/class.hpp"
#include "bridge/imports.hpp"
#include "bridge/reexport.hpp"
#include "bridge/values.hpp"
#include "quarlo/errors/base.hpp"

namespace qo::mod::plugins::lifecycle {
namespace {
namespace py = pybind11;

constexpr const char* kLogger = "quarlo.plugins.lifecycle";

// State of one guard, updated by `Call`. `failure_count` counts failures since the last success,
// while `last_error` outlives a success.
struct Boundary {
  py::object plugin_name;
  int64_t failure_threshold = 5;
  int64_t failure_count = 0;
  py::object last_error;
};

// Maps a plugin name to a `HealthStatus` member. `set_status` converts what it is given before
// storing, which lets `aggregate` look each value up in the ranking.
struct Tracker {
  py::dict statuses;
};

// The sixteen states in declaration order; a step is allowed when its bit is set in the row.
constexpr int kStates = 16;
// Must equal the position of ERROR in `kStateNames`; the rows and `Transition` both rely on it.
constexpr int kError = 11;
// Each pair is the Python member name and its text value. The position is the state's number
// everywhere else: in the bits and order of `kRows`, in `Machine::state`, in `kError` and in the
// literal 7 of `is_ready`. Inserting or moving a state means changing all of these.
const char* const kStateNames[kStates][2] = {
    {"DISCOVERED", "discovered"},     {"VALIDATED", "validated"},
    {"DEPS_CHECKED", "deps_checked"}, {"PERMISSION_CHECKED", "permission_checked"},
    {"INITIALIZING", "initializing"}, {"REGISTERING", "registering"},
    {"ACTIVATING", "activating"},     {"READY", "ready"},
    {"DEACTIVATING", "deactivating"}, {"DEREGISTERING", "deregistering"},
    {"STOPPED", "stopped"},           {"ERROR", "error"},
    {"REJECTED", "rejected"},         {"BLOCKED", "blocked"},
    {"DENIED", "denied"},             {"FAILED", "failed"}};
constexpr uint32_t Bit(int i) { return 1u << i; }
// Row i holds the states reachable from state i. DISCOVERED, for example, has bits 1, 12 and 11
// set, which is 2 + 4096 + 2048 = 6146. The trailing notes leave out ERROR, which each
// non-terminal row also contains. A row of 0 is what marks a state as terminal.
constexpr uint32_t kRows[kStates] = {
    Bit(1) | Bit(12) | Bit(kError),  // DISCOVERED: VALIDATED, REJECTED
    Bit(2) | Bit(13) | Bit(kError),  // VALIDATED: DEPS_CHECKED, BLOCKED
    Bit(3) | Bit(14) | Bit(kError),  // DEPS_CHECKED: PERMISSION_CHECKED, DENIED
    Bit(4) | Bit(14) | Bit(kError),  // PERMISSION_CHECKED: INITIALIZING, DENIED
    Bit(5) | Bit(15) | Bit(kError),  // INITIALIZING: REGISTERING, FAILED
    Bit(6) | Bit(15) | Bit(kError),  // REGISTERING: ACTIVATING, FAILED
    Bit(7) | Bit(kError),            // ACTIVATING: READY
    Bit(8) | Bit(kError),            // READY: DEACTIVATING
    Bit(9) | Bit(kError),            // DEACTIVATING: DEREGISTERING
    Bit(10) | Bit(kError),           // DEREGISTERING: STOPPED
    0, 0, 0, 0, 0, 0};               // the six terminal states

// The PluginState members in declaration order, read on first use and kept.
const std::array<PyObject*, kStates>& States() {
  const auto& states = *qo::py::Once([] {
    auto made = std::make_unique<std::array<PyObject*, kStates>>();
    py::handle cls = qo::py::Imported(qo::py::ImportName::kPluginState);
    // `release()` gives up ownership without dropping the reference, so each raw pointer in the
    // array stays valid and callers can borrow it.
    for (int i = 0; i < kStates; ++i) (*made)[i] = py::object(cls.attr(kStateNames[i][0])).release().ptr();
    return made;
  });
  return states;
}

// _HEALTH_PRIORITY: the rank of each HealthStatus in the aggregate (lower is healthier), made on
// first use and kept.
py::handle HealthPriority() {
  py::handle priority = qo::py::Once([] {
    py::handle health = qo::py::Imported(qo::py::ImportName::kPluginHealthStatus);
    py::dict made;
    made[health.attr("HEALTHY")] = 0;
    // UNKNOWN ranks above HEALTHY, so one plugin of unknown health is enough to keep the aggregate
    // from being HEALTHY.
    made[health.attr("UNKNOWN")] = 1;
    made[health.attr("DEGRADED")] = 2;
    made[health.attr("UNHEALTHY")] = 3;
    // `aggregate` tests for this rank by the literal 4, so the two must change together.
    made[health.attr("ERROR")] = 4;
    return made;
  });
  return priority;
}

// `state` is an index into `kStateNames`, from 0 to 15, and starts at 0, DISCOVERED.
struct Machine {
  std::string plugin_name;
  int state = 0;
};

// Calling the enum class accepts either a member or its text value, so "ready" and
// `PluginState.READY` both give 7. An unknown value already raises ValueError in that call. Enum
// members are singletons, which is why comparing pointers is enough.
int StateIndex(py::handle value) {
  py::object member = qo::py::Imported(qo::py::ImportName::kPluginState)(value);
  for (int i = 0; i < kStates; ++i) {
    if (member.ptr() == States()[i]) return i;
  }
  qo::py::RaiseBuiltin(PyExc_ValueError, "not a PluginState: " + qo::py::Repr(value));
}

// `new_state` is converted first, so a bad value raises before the table is consulted. The state
// changes only on an allowed step and is left as it was when an error is raised.
void Transition(Machine& m, py::handle new_state) {
  int to = StateIndex(new_state);
  // From READY (7), DEACTIVATING (8) passes because bit 8 is in the row, while STOPPED (10) is
  // refused. ERROR is tested separately because the terminal rows are 0: it is accepted even from
  // STOPPED, although `VALID_TRANSITIONS` shows an empty set there.
  if (to == kError || (kRows[m.state] & Bit(to)) != 0) {
    m.state = to;
    return;
  }
  qo::py::ThrowException(qo::py::Imported(qo::py::ImportName::kPluginInvalidStateTransitionError)(
      py::str(m.plugin_name), py::handle(States()[m.state]), py::handle(States()[to])));
}

// Looks up by the upper-case member name, not by the text value.
py::object Member(const char* name) { return qo::py::Imported(qo::py::ImportName::kPluginHealthStatus).attr(name); }

int64_t Rank(py::handle status) {
  // Returns a borrowed reference. Null has two meanings, told apart below: an error raised during
  // the lookup, such as for an unhashable key, or simply no such key.
  PyObject* rank = PyDict_GetItemWithError(HealthPriority().ptr(), status.ptr());
  if (rank == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    qo::py::RaiseBuiltin(PyExc_ValueError,
                         "not a HealthStatus: " + qo::py::Repr(status) +
                             " (expected one of 'unknown', 'healthy', 'degraded', 'unhealthy', 'error')");
  }
  // own number: a rank of the package's own table
  return PyLong_AsLongLong(rank);
}

// Runs `fn` and turns an ordinary error into None plus a record on the boundary. Only the call
// itself is guarded: if `fn` returns an awaitable, that already counts as a success, and an error
// raised when it is awaited later does not come through here.
py::object Call(py::object self, py::object fn, py::args args, py::kwargs kwargs) {
  Boundary& b = qo::py::Self<Boundary>(self);
  // Held in a local so that the log line does not depend on the boundary after `fn` has run. `fn`
  // is arbitrary Python, and the boundary is likewise looked up anew after it rather than through
  // `b`.
  py::object plugin_name = b.plugin_name;
  try {
    py::object result = fn(*args, **kwargs);
    // Only the run of failures is reset: three failures and then a success give 1, 2, 3, 0, with
    // `last_error` still holding the third error.
    qo::py::Self<Boundary>(self).failure_count = 0;
    return result;
  } catch (py::error_already_set& e) {
    // These derive from BaseException but not from Exception. They leave before the count and
    // `last_error` are touched.
    if (!e.matches(PyExc_Exception)) throw;  // cancellation, KeyboardInterrupt, SystemExit
    py::object error = e.value();
    Boundary& after = qo::py::Self<Boundary>(self);
    // The count and the error are stored before logging, which runs Python code of its own, so the
    // record is complete whatever the logging does.
    after.failure_count += 1;
    after.last_error = error;
    qo::py::LogWarning(kLogger, "Plugin '%s' error: %s", plugin_name, error);
    return py::none();
  }
}

}  // namespace
}  // namespace qo::mod::plugins::lifecycle

namespace qo::modules {

// The order matters: `PluginState` is created before `States()` first reads its members, and
// `HealthStatus` before `HealthPriority()` does. Both results are kept after first use.
void BindPluginsLifecycle(py::module_& m) {
  namespace lc = qo::mod::plugins::lifecycle;
  m.doc() =
      "Plugin health and guards: `HealthStatus` (the health a plugin or service reports), `PluginHealthTracker` "
      "and `ErrorBoundary`.";
  std::vector<std::pair<const char*, const char*>> states;
  // Building the enum from `kStateNames` keeps its declaration order equal to the state numbers.
  for (const auto& st : lc::kStateNames) states.emplace_back(st[0], st[1]);
  qo::py::MakeEnumClass(m, "PluginState", states, qo::py::EnumKind::kStr,
                                               "The lifecycle states of a plugin; each member equals its text value.");
  const std::array<PyObject*, lc::kStates>& members = lc::States();
  py::dict transitions;
  py::list terminal;
  // Expands the bit rows into Python sets, so the published table comes from the same data
  // `Transition` uses. Row 7 becomes READY: {DEACTIVATING, ERROR}; a row of 0 becomes an empty
  // frozenset and also puts its state in `TERMINAL_STATES`.
  for (int i = 0; i < lc::kStates; ++i) {
    py::list row;
    for (int j = 0; j < lc::kStates; ++j) {
      if ((lc::kRows[i] & lc::Bit(j)) != 0) row.append(py::handle(members[j]));
    }
    transitions[py::handle(members[i])] = py::frozenset(row);
    if (lc::kRows[i] == 0) terminal.append(py::handle(members[i]));
  }
  // A read-only view over a dict that is not published itself, with frozensets as values, so
  // Python callers cannot edit the table through it.
  m.attr("VALID_TRANSITIONS") = qo::py::Imported(qo::py::ImportName::kTypesMappingProxyType)(transitions);
  m.attr("TERMINAL_STATES") = py::frozenset(terminal);

  py::object plugin_error = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kPluginError));
  qo::mod::errors::DefineErrorWithInit(
      m, "InvalidStateTransitionError", plugin_error,
      "A lifecycle step the transition table does not allow; code \"INVALID_STATE_TRANSITION\".",
      [](py::object self, py::object plugin, py::object from_state, py::object to_state) {
        // Both states must have a `value` attribute, as enum members do. Message and details carry
        // the texts: for plugin "a" the message reads "Invalid transition for 'a': ready ->
        // stopped".
        py::object from = py::str(from_state.attr("value"));
        py::object to = py::str(to_state.attr("value"));
        py::object message = py::str("Invalid transition for '{}': {} -> {}").attr("format")(plugin, from, to);
        qo::mod::errors::InitRoot(self, message, py::str("INVALID_STATE_TRANSITION"),
                                  qo::mod::errors::Details("plugin", plugin, "from", from, "to", to));
      },
      py::arg("plugin"), py::arg("from_state"), py::arg("to_state"));

  using SM = lc::Machine;
  py::class_<SM> machine(m, "PluginStateMachine",
                         "One plugin's lifecycle state: starts DISCOVERED; `transition` takes a step the table allows "
                         "(ERROR always) or raises InvalidStateTransitionError.");
  machine.def(py::init([](std::string plugin_name) { return SM{std::move(plugin_name), 0}; }), py::arg("plugin_name"));
  machine.def_property_readonly("state", [](SM& s) { return py::handle(lc::States()[s.state]); }, "The current state.");
  machine.def("transition", &lc::Transition, py::arg("new_state"), "Moves to `new_state`, or raises.");
  // True for ERROR as well, since its row is 0, although a further step to ERROR is still
  // accepted.
  machine.def("is_terminal", [](SM& s) { return lc::kRows[s.state] == 0; }, "True in a terminal state.");
  // 7 is the position of READY in `kStateNames`.
  machine.def("is_ready", [](SM& s) { return s.state == 7; }, "True in READY.");
  machine.def_property_readonly("_plugin_name", [](SM& s) { return s.plugin_name; });
  machine.def_property_readonly("_state", [](SM& s) { return py::handle(lc::States()[s.state]); });

  qo::py::MakeEnumClass(m, "HealthStatus",
                                            {{"UNKNOWN", "unknown"},
                                             {"HEALTHY", "healthy"},
                                             {"DEGRADED", "degraded"},
                                             {"UNHEALTHY", "unhealthy"},
                                             {"ERROR", "error"}},
                                            qo::py::EnumKind::kStr,
                                            "The health a plugin or service reports; each member equals its text value.");
  m.attr("_HEALTH_PRIORITY") = lc::HealthPriority();

  using B = lc::Boundary;
  py::class_<B> boundary(m, "ErrorBoundary",
                         "Guards calls into one plugin: `call(fn, *args, **kwargs)` returns fn's result, or None when "
                         "fn raised an ordinary error, which is counted in `failure_count`, kept in `last_error` and "
                         "logged as a warning. Cancellation and exit signals pass through. A None result is ambiguous: "
                         "read `failure_count` to tell a failure from a success returning None.",
                         qo::py::GcMembers<B, &B::plugin_name, &B::last_error>());
  // The braces fill `Boundary` in member order: name, threshold, a count of 0 and no last error.
  // `last_error` starts as None rather than null, so Python can read it before any failure.
  boundary.def(py::init([](py::object plugin_name, py::object failure_threshold) {
                 return B{plugin_name, qo::py::ReadCount(failure_threshold, "failure_threshold", qo::py::kNoFloor), 0, py::none()};
               }),
               py::arg("plugin_name"), py::arg("failure_threshold") = 5);
  boundary.def("call", &lc::Call, py::arg("fn"),
               "Runs fn(*args, **kwargs) in this thread (an awaitable result is returned unawaited); None when it "
               "raised an ordinary error.");
  // Writable from Python, so a host can reset the count without a successful call.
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
        // Converts a text value to its member and raises ValueError for an unknown one. This
        // happens before the dict is written, so a bad status leaves the previous one in place.
        py::object member = qo::py::Imported(qo::py::ImportName::kPluginHealthStatus)(status);
        t.statuses[name] = member;
      },
      py::arg("plugin_name"), py::arg("status"), "Records the plugin's current status.");
  tracker.def(
      "get_status",
      [](T& t, py::object name) -> py::object {
        // An unreported plugin reads as UNKNOWN without gaining an entry, so asking about it does
        // not influence `aggregate`.
        if (!t.statuses.contains(name)) return lc::Member("UNKNOWN");
        return t.statuses[name];
      },
      py::arg("plugin_name"), "The plugin's recorded status, or UNKNOWN.");
  tracker.def(
      "aggregate",
      [](T& t) -> py::object {
        if (t.statuses.empty()) return lc::Member("UNKNOWN");
        // Starts from the lowest rank, 0, and moves only to a strictly higher one. All HEALTHY
        // therefore stays HEALTHY, and HEALTHY beside DEGRADED (rank 2) gives DEGRADED.
        py::object worst = lc::Member("HEALTHY");
        int64_t worst_rank = 0;
        for (auto item : t.statuses) {
          int64_t rank = lc::Rank(item.second);
          if (rank > worst_rank) {
            worst_rank = rank;
            worst = py::reinterpret_borrow<py::object>(item.second);
          }
        }
        // Applied after the maximum is known, so a single ERROR makes the result DEGRADED even
        // when another plugin is UNHEALTHY.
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
  // The live dict: values written straight into it skip the conversion in `set_status`, and `Rank`
  // raises ValueError for one it does not know.
  tracker.def_property_readonly("_statuses", [](T& t) { return t.statuses; });
  qo::py::SetExports(m, {"PluginState", "VALID_TRANSITIONS", "TERMINAL_STATES", "InvalidStateTransitionError",
                         "PluginStateMachine", "HealthStatus", "ErrorBoundary", "PluginHealthTracker"});
}

}  // namespace qo::modules
