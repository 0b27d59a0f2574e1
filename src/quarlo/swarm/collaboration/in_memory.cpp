// quarlo.swarm.collaboration.in_memory: InMemoryCollaborationEngine: runs one collaboration request
// under a named strategy through the injected participant executor, settles the run's final status
// from the statuses the participants report, keeps a bounded per-tenant table of run statuses and
// emits a started and a completed event.
//
// Concurrency: event loop thread, GIL held. `collaborate` suspends only at the started event, the
// strategy and the completed event; every status-table access and eviction runs between those
// points without suspending, so there is no lock. Concurrent runs share the table, the strategies
// (stateless) and the executor; each run has its own session and its own scoped executor.
#include <cstdint>
#include <climits>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/owned_items.hpp"
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/methods.hpp"
#include "bridge/names.hpp"
#include "bridge/walk.hpp"
#include "quarlo/core/tenancy.hpp"
#include "quarlo/organization/strategies.hpp"
#include "quarlo/swarm/buckets.hpp"
#include "quarlo/swarm/collaboration/strategies/strategy.hpp"

namespace qo::mod::swarm::collaboration::in_memory {
namespace {

namespace py = pybind11;

// Runs a collaboration request from lookup to settled result and exposes that engine to Python.
// Collaborate is the main path: it resolves the strategy, marks the run as running, emits the
// started event, awaits the strategy with an executor scoped to the run, then settles the status
// with DeriveStatus or, after an error, with Fail. Both endings write the tenant's status table
// and then call Evict, so the table is trimmed when runs end and not when they start. GetStatus
// reads the same table without creating one. The binding function at the end wraps these helpers
// as methods, properties and a module function.
constexpr const char* kLogger = "quarlo.swarm.collaboration.in_memory";
constexpr const char* kRunning = "running";

// Takes the namespace and then the cap as its arguments; Evict passes them in this order.
constexpr const char* kEvictionWarning =
    "swarm collaboration status table for namespace %r is over max_status_entries=%d; finished runs are being "
    "evicted oldest-first, so get_status for one of them now answers 'unknown' rather than what it reported";
// Takes the number of entries left, the namespace and the cap, in that order. The escaped bytes
// are the UTF-8 form of a dash, kept as escapes so that the literal does not depend on the source
// encoding.
constexpr const char* kRunningWarning =
    "swarm collaboration status table holds %d entries in namespace %r, over max_status_entries=%d, and none of "
    "the excess has finished \xE2\x80\x94 a running entry is never evicted, so the cap is not enforced while they run";

// State of one engine instance. Every member is a Python object, so each one has to be listed in
// the GcMembers of the class binding; a member added here and not there would be hidden from
// Python's cycle collector.
struct Engine {
  // The two caps stay as the objects the caller passed: the properties hand them back unchanged
  // and the warnings print them, while Cap converts the entry cap each time it is needed.
  py::object executor, events, strategies, extensions, max_status_entries, max_namespaces;
  // Namespace to table, each table mapping request id to status. A table's insertion order is the
  // order in which eviction looks at its entries.
  py::dict status;
  // Namespaces already warned about, one set for each warning. Nothing here removes a name, so
  // each warning is logged at most once per namespace for the life of the engine.
  py::set evicted_warned, running_warned;
};

using Scoped = strategies::ScopedExecutor;

// The reference points into the Python object, so it is valid only while something holds `self`.
// Collaborate keeps `self` in its coroutine frame and calls this again at each use.
Engine& State(py::handle self) { return qo::py::Self<Engine>(self); }

// For writers: opens the tenant's table, creating it when needed, which is where the namespace cap
// comes into play. Readers use ReadStatuses, so that asking about an unknown tenant adds no
// namespace.
py::object Statuses(Engine& e, py::handle tenant) {
  return qo::mod::swarm::OpenDictBucket(e.status, tenant, e.max_namespaces, qo::py::Name("collaboration"));
}

py::object ReadStatuses(Engine& e, py::handle tenant) {
  return qo::mod::swarm::ReadDictBucket(e.status, tenant);
}

// The entry cap; 0 when there is none (none, zero or negative). The constructor admits only None
// and integers (objects with __index__).
long long Cap(const Engine& e) {
  if (e.max_status_entries.is_none()) return 0;
  // own number: a cap the constructor checked as an int
  py::object whole = qo::py::Steal(PyNumber_Index(e.max_status_entries.ptr()));
  // An integer too large for 64 bits sets `overflow` and no Python error. A cap of 10**30 thus
  // becomes LLONG_MAX, in effect no limit, and -10**30 becomes 0, like any other negative cap.
  int overflow = 0;
  long long n = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);  // own number: that int
  // -1 is both a legal value and the error marker, so only a pending Python error tells them
  // apart.
  if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0) return overflow > 0 ? LLONG_MAX : 0;
  return n > 0 ? n : 0;
}

// Anything that is not a string, including a null pointer, counts as finished and may therefore be
// evicted.
bool IsRunning(PyObject* status) {
  return status != nullptr && PyUnicode_Check(status) && PyUnicode_CompareWithASCIIString(status, kRunning) == 0;
}

// Deletes finished entries from the front of the tenant's table until it fits the cap. Rewriting
// an entry's status keeps its place in the dict, so "oldest" means first recorded, not first
// finished. With cap 2 and {a: completed, b: running, c: completed}, a is deleted and the loop
// stops at two entries. The run that has just ended has no special protection: with cap 1 and {a:
// running, b: completed}, it is b that goes.
void Evict(Engine& e, py::handle tenant) {
  const long long cap = Cap(e);
  if (cap == 0) return;
  // The warning sets are keyed by the resolved namespace and not by the raw tenant argument, so
  // different spellings of one namespace share a single warning.
  py::object ns = qo::mod::core::tenancy::ResolveTenant(tenant);
  py::object table = ReadStatuses(e, tenant);
  if (static_cast<long long>(py::len(table)) <= cap) return;
  // The loop deletes from the table, and a dict must not change size while it is being iterated,
  // so it walks a copy of the keys.
  py::list snapshot = qo::py::Steal<py::list>(PySequence_List(table.ptr()));
  long long evicted = 0;
  for (py::handle id : snapshot) {
    if (static_cast<long long>(py::len(table)) <= cap) break;
    py::object status = table[id];
    // A running entry is passed over and not treated as the end of the search, so finished entries
    // behind it can still be evicted.
    if (IsRunning(status.ptr())) continue;
    if (PyObject_DelItem(table.ptr(), id.ptr()) < 0) throw py::error_already_set();
    ++evicted;
  }
  // Warned after the deletions, and only when something was really deleted. The name is added to
  // the set before logging.
  if (evicted > 0 && !e.evicted_warned.contains(ns)) {
    qo::py::SetAdd(e.evicted_warned, ns);
    qo::py::LogWarning(kLogger, kEvictionWarning, ns, e.max_status_entries);
  }
  // The loop gives up above the cap only when every entry left is running. With cap 2 and three
  // running entries nothing is deleted, `left` is 3, and the second warning applies.
  const Py_ssize_t left = py::len(table);
  if (static_cast<long long>(left) > cap && !e.running_warned.contains(ns)) {
    qo::py::SetAdd(e.running_warned, ns);
    qo::py::LogWarning(kLogger, kRunningWarning, py::int_(left), ns, e.max_status_entries);
  }
}

// Builds the result for a run that has no strategy output: the output is an empty dict. The
// arguments are positional, in the order request id, status, output, participants, metadata, and
// must match the constructor of the Python class.
py::object NewResult(py::handle request_id, const char* status, py::handle participants, py::dict metadata) {
  return qo::py::Imported(qo::py::ImportName::kCollaborationResult)(request_id, py::str(status), py::dict(),
                                                                    participants, metadata);
}

// Common ending of runs that could not start and runs whose strategy raised. It writes "failed"
// even if no "running" entry was made before, so a rejected request can be looked up as well. The
// write comes before Evict so that the new entry is counted against the cap.
py::object Fail(Engine& e, py::handle request, py::handle error, py::handle tenant) {
  py::object request_id = qo::py::Attr(request, "request_id");
  Statuses(e, tenant)[request_id] = py::str("failed");
  Evict(e, tenant);
  py::dict metadata;
  metadata["error"] = error;
  return NewResult(request_id, "failed", qo::py::Attr(request, "participants"), metadata);
}

// Looks the name up in the extensions first, so an extension can replace a built-in strategy of
// the same name. An unknown name gives None rather than an error, which Collaborate turns into a
// failed result.
py::object Resolve(Engine& e, py::handle name) {
  if (!e.extensions.is_none()) {
    py::object found = e.extensions.attr("get_collaboration")(name);
    if (!found.is_none()) return found;
  }
  // A dict, or a subclass of it, is read directly through the C API, which does not call an
  // overridden `get` or `__missing__`. Any other mapping is asked through its own `get` method.
  if (PyDict_Check(e.strategies.ptr())) {
    PyObject* v = PyDict_GetItemWithError(e.strategies.ptr(), name.ptr());
    if (v == nullptr && PyErr_Occurred()) throw py::error_already_set();
    // The lookup returns a borrowed reference, so a new one is taken before the value leaves this
    // function.
    return v != nullptr ? py::reinterpret_borrow<py::object>(v) : py::object(py::none());
  }
  return e.strategies.attr("get")(name);
}

// Binds the engine's executor to one run, so that strategies need not know about run ids or
// tenants. Collaborate tests for a missing executor beforehand; the error here serves direct
// callers of `_run_scoped`.
py::object RunScoped(Engine& e, py::handle run_id, py::handle tenant) {
  py::object executor = e.executor;
  if (executor.is_none()) {
    qo::py::Raise(qo::py::Imported(qo::py::ImportName::kSwarmError), py::str("no participant executor configured"));
  }
  Scoped s;
  s.executor = std::move(executor);
  s.run_id = py::reinterpret_borrow<py::object>(run_id);
  s.tenant = py::reinterpret_borrow<py::object>(tenant);
  return py::cast(std::move(s));
}

// Every string under a "status" key of a dict anywhere in `node`, depth first; containers already
// in `seen` (identities, as ints) are skipped, and every container visited is added to it.
py::list FoundStatuses(py::handle node, py::handle seen) {
  py::list out;
  // Stays empty when no `seen` was given, and WalkDicts then gets a null pointer instead of a
  // callback.
  std::function<bool(py::handle)> enter;
  if (!seen.is_none()) {
    enter = [&seen](py::handle container) {
      // The object's address as an integer, the same value CPython's id() gives, so a set filled
      // by Python code works here too.
      py::int_ id(reinterpret_cast<std::uintptr_t>(container.ptr()));
      // The result is 1, 0 or -1. After the test for 1, a pending error is what separates a failed
      // lookup from "not contained".
      if (PySequence_Contains(seen.ptr(), id.ptr()) == 1) return false;
      if (PyErr_Occurred()) throw py::error_already_set();
      seen.attr("add")(id);
      return true;
    };
  }
  qo::py::WalkDicts(
      node,
      [&out](py::handle dict) {
        PyObject* v = PyDict_GetItemWithError(dict.ptr(), qo::py::Name("status"));
        if (v == nullptr && PyErr_Occurred()) throw py::error_already_set();
        // Statuses that are not strings are left out altogether, so they count neither for nor
        // against the run in DeriveStatus.
        if (v != nullptr && PyUnicode_Check(v)) out.append(v);
      },
      enter ? &enter : nullptr);
  return out;
}

// Settles the status by counting the "status" strings found anywhere in the output. One
// "completed" and one "error" give n = 2 and completed = 1, hence "partial"; two "error" entries
// give "failed". With no strings at all, or with every one "completed", the result's own status
// stands, so a strategy that set something more specific keeps it.
py::object DeriveStatus(py::handle result) {
  py::list statuses = FoundStatuses(qo::py::Attr(result, "output"), py::none());
  py::object current = qo::py::Attr(result, "status");
  // An empty or None status on the result is read as "completed".
  py::object own = qo::py::Truthy(current) ? current : py::object(py::str("completed"));
  const Py_ssize_t n = PyList_GET_SIZE(statuses.ptr());
  if (n == 0) return own;
  Py_ssize_t completed = 0;
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (PyUnicode_CompareWithASCIIString(PyList_GET_ITEM(statuses.ptr(), i), "completed") == 0) ++completed;
  }
  // Any text other than "completed" counts as not completed, even one such as "pending".
  if (completed == 0) return py::str("failed");
  if (completed < n) return py::str("partial");
  return own;
}

// The parameters are taken by value because the coroutine frame must own them while it is
// suspended in the emitter.
qo::py::Task<void> Emit(py::object events, py::object action, py::object request, py::object data) {
  if (events.is_none()) co_return;
  py::dict payload;
  payload["request_id"] = qo::py::Attr(request, "request_id");
  // The data is merged after the request id, so a "request_id" key in `data` would replace the
  // request's own.
  for (auto [k, v] : py::reinterpret_borrow<py::dict>(data)) payload[k] = v;
  py::object name = py::str("swarm.collaboration.") + py::str(action);
  py::object awaitable = events.attr("emit")(name, payload);
  // The emitter may be a plain function or an asynchronous one; only an awaitable result is waited
  // for.
  co_await qo::py::MaybeAwait(std::move(awaitable));
}

// The text of an error for a failed result: its str(), or its type's name when that is empty or
// fails.
py::object ErrorText(py::handle exc) {
  PyObject* text = PyObject_Str(exc.ptr());
  if (text == nullptr) {
    // The failed str() leaves its own exception pending, and it has to be cleared before more
    // Python API calls are made.
    PyErr_Clear();
    return py::str(Py_TYPE(exc.ptr())->tp_name);
  }
  return py::reinterpret_steal<py::object>(text);
}

// Checks come first: a missing executor or an unknown strategy returns a failed result before a
// session exists or an event is sent. After that the order is: running entry, started event,
// strategy, final status, eviction, completed event. A strategy that raises ends in Fail without a
// completed event, whereas one that returns a result whose derived status is "failed" still gets
// one.
qo::py::Task<py::object> Collaborate(py::object self, py::object request, py::object tenant) {
  // A SwarmRequest is the swarm manager's; this engine reads a CollaborationRequest's fields.
  qo::py::RequireInstance(request, qo::py::Imported(qo::py::ImportName::kSwarmCollaborationRequest), "request");
  if (State(self).executor.is_none()) {
    co_return Fail(State(self), request, py::str("no participant executor configured"), tenant);
  }
  // The text form serves for the lookup, the message and the started event; the session below
  // receives the request's original strategy value.
  py::str name = strategies::StrategyText(qo::py::Attr(request, "strategy"));
  py::object strategy = Resolve(State(self), name);
  if (strategy.is_none()) {
    co_return Fail(State(self), request, py::str("unknown collaboration strategy: ") + name, tenant);
  }
  py::object request_id = qo::py::Attr(request, "request_id");
  py::dict session_kw;
  // The request id doubles as session id and as key in the status table, so a second run with the
  // same id in one namespace writes to the same entry.
  session_kw["session_id"] = request_id;
  session_kw["participants"] = qo::py::Attr(request, "participants");
  session_kw["strategy"] = qo::py::Attr(request, "strategy");
  py::object session = qo::py::Imported(qo::py::ImportName::kSwarmCollaborationSession)(**session_kw);
  // Written before the first suspension, so another task that asks during the started event
  // already sees "running", and Evict calls of other runs leave the entry alone.
  Statuses(State(self), tenant)[request_id] = py::str(kRunning);
  py::object events = State(self).events;
  py::dict started;
  started["strategy"] = name;
  co_await Emit(events, py::str("started"), request, started);

  py::object result;
  // Stays a null object unless one of the handlers below stores an error text; that is how the
  // code after the try block tells the two outcomes apart.
  py::object failure;
  try {
    // Both the scoping and the call to `execute` sit inside the try block, so an error raised
    // before an awaitable exists is also reported as a failed run.
    py::object scoped = RunScoped(State(self), request_id, tenant);
    py::object call = strategy.attr("execute")(request, scoped, session);
    result = co_await qo::py::Await(std::move(call));
  } catch (py::error_already_set& err) {
    // Only errors that IsOrdinary accepts become a failed result; the others travel on to the
    // awaiting caller.
    if (!qo::py::IsOrdinary(err)) throw;
    failure = ErrorText(err.value());
  } catch (...) {
    // A C++ exception is turned into a Python exception object first, so that the same test and
    // the same text rule apply to it.
    py::object exc = qo::py::ExceptionObject(::qo::py::CurrentError());
    if (!qo::py::IsOrdinary(exc)) throw;
    failure = ErrorText(exc);
  }
  py::handle session_status = qo::py::Imported(qo::py::ImportName::kSwarmSessionStatus);
  if (failure) {
    py::setattr(session, "status", session_status.attr("FAILED"));
    co_return Fail(State(self), request, failure, tenant);
  }
  py::object derived = DeriveStatus(result);
  // Replaces the status the strategy put on its result. The built-in strategies report "completed"
  // whatever their participants said, so the caller relies on this line.
  py::setattr(result, "status", derived);
  // The session knows only two endings here: "partial" and every other status except "failed" mark
  // it COMPLETED.
  const bool failed = PyUnicode_Check(derived.ptr()) && PyUnicode_CompareWithASCIIString(derived.ptr(), "failed") == 0;
  py::setattr(session, "status", session_status.attr(failed ? "FAILED" : "COMPLETED"));
  py::object written = qo::py::Truthy(derived) ? derived : py::object(py::str("completed"));
  // Overwrites the "running" value in place before Evict runs; while the entry still said
  // "running" it could not be evicted.
  Statuses(State(self), tenant)[request_id] = written;
  Evict(State(self), tenant);
  py::dict completed;
  completed["status"] = derived;
  // Sent last, once the result, the session and the table are settled, so a listener that looks at
  // them does not find a run still in progress.
  co_await Emit(events, py::str("completed"), request, completed);
  co_return result;
}

// An evicted run, an id that was never used and a tenant without a table all answer "unknown";
// callers cannot tell them apart. A request id that cannot be hashed raises once there is a dict
// to search.
py::object GetStatus(py::handle self, py::handle request_id, py::handle tenant) {
  py::object table = ReadStatuses(State(self), tenant);
  PyObject* v = PyDict_Check(table.ptr()) ? PyDict_GetItemWithError(table.ptr(), request_id.ptr()) : nullptr;
  if (v == nullptr && PyErr_Occurred()) throw py::error_already_set();
  return v != nullptr ? py::reinterpret_borrow<py::object>(v) : py::object(py::str("unknown"));
}

py::dict BuiltInStrategies() {
  using N = qo::py::ImportName;
  return qo::mod::organization::StrategyTable({N::kPeerToPeerStrategy, N::kHubAndSpokeStrategy,
                                               N::kHierarchicalStrategy, N::kFederatedStrategy,
                                               N::kMarketplaceStrategy, N::kBlackboardStrategy, N::kSwarmStrategy});
}

// Without this wrapper a function stored on the class would receive the instance as its first
// argument when called through one.
py::object StaticMethod(py::object fn) {
  return qo::py::Steal(PyStaticMethod_New(fn.ptr()));
}

}  // namespace
}  // namespace qo::mod::swarm::collaboration::in_memory

namespace qo::modules {

// Registers the scoped executor and the engine class with the module. Most of the underscored
// methods and properties are thin views of the functions above and act on the live engine state,
// not on copies.
void BindSwarmCollaborationInMemory(py::module_& m) {
  namespace im = qo::mod::swarm::collaboration::in_memory;
  using im::Engine;
  using im::Scoped;
  m.doc() = "InMemoryCollaborationEngine: runs collaboration requests under named strategies.";
  m.attr("_RUNNING") = py::str(im::kRunning);
  // These two names are the keys that CallScoped adds to each task input; it spells them out
  // itself, so a change has to be made in both places.
  m.attr("_RUN_ID") = py::str("_swarm_run_id");
  m.attr("_TENANT") = py::str("_swarm_tenant");
  qo::py::BindLoggerOnFirstLookup(m, im::kLogger);

  // GcMembers names the Python objects held in C++ members, so that a cycle running through the
  // executor can be found and freed.
  py::class_<Scoped> scoped(m, "_ScopedExecutor",
                            "The participant executor of one run: adds \"_swarm_run_id\" and \"_swarm_tenant\" to a "
                            "copy of each task input and awaits the engine's executor.",
                            qo::py::GcMembers<Scoped, &Scoped::executor, &Scoped::run_id, &Scoped::tenant>());
  scoped.def("__call__",
             [](const Scoped& s, py::object participant, py::object task_input) {
               return qo::mod::swarm::collaboration::strategies::CallScoped(s, participant, task_input);
             },
             py::arg("participant"), py::arg("task_input"));

  py::class_<Engine> cls(
      m, "InMemoryCollaborationEngine",
      "Runs a collaboration request under its strategy (an extension first, then the engine's table; the seven "
      "built-in strategies by default) through the participant executor, derives the final status (\"completed\", "
      "\"partial\" or \"failed\") from the participants' \"status\" entries, records run statuses per tenant "
      "(bounded by max_status_entries and max_namespaces) and emits \"swarm.collaboration.started\" and "
      "\"swarm.collaboration.completed\". Failures of the run come back as results with status \"failed\".",
      qo::py::GcMembers<Engine, &Engine::executor, &Engine::events, &Engine::strategies, &Engine::extensions,
                        &Engine::max_status_entries, &Engine::max_namespaces, &Engine::status,
                        &Engine::evicted_warned, &Engine::running_warned>());
  cls.def(py::init([](py::object executor, py::object events, py::object strategies, py::object extensions,
                      py::object max_status_entries, py::object max_namespaces) {
            Engine e;
            // Only the type matters here: LLONG_MIN as lower bound lets negative numbers through.
            qo::py::CheckCount(max_namespaces, "max_namespaces", LLONG_MIN, true);  // None or 0: no cap
            e.executor = std::move(executor);
            e.events = std::move(events);
            // An empty map is falsy and is replaced by a new built-in table, so the engine does
            // not keep the caller's empty dict. A map with entries is kept by reference.
            e.strategies = !strategies.is_none() && qo::py::Truthy(strategies) ? strategies
                                                                                 : py::object(im::BuiltInStrategies());
            e.extensions = std::move(extensions);
            // Checked here, not when the first run ends: a cap that is not an integer would otherwise
            // fail every run after its strategy ran.
            qo::py::CheckCount(max_status_entries, "max_status_entries", LLONG_MIN, true);
            e.max_status_entries = std::move(max_status_entries);
            e.max_namespaces = std::move(max_namespaces);
            return e;
          }),
          py::arg("executor") = py::none(), py::arg("events") = py::none(), py::arg("strategies") = py::none(),
          py::arg("extensions") = py::none(), py::arg("max_status_entries") = py::none(),
          py::arg("max_namespaces") = py::none());
  qo::py::PythonInit(cls, "executor=None, events=None, strategies=None, extensions=None, max_status_entries=None, "
                     "max_namespaces=None",
                     "An engine over a participant executor; None strategies (or an empty map) give the seven "
                     "built-in ones.");
  qo::py::DefAsync(cls, "collaborate",
                   qo::py::MakeFast("collaborate", [](py::object self, py::object request, py::object tenant) {
                     return im::Collaborate(std::move(self), std::move(request), std::move(tenant));
                   }),
                   "self, request, *, tenant=None",
                   "Runs one collaboration and returns its CollaborationResult; a run that cannot start or whose "
                   "strategy raises comes back with status \"failed\" and the reason under metadata \"error\".");
  // GetStatus is an ordinary function that does not suspend; this binding gives it an awaitable
  // face so that callers can use it like `collaborate`.
  qo::py::DefAsyncImmediate(cls, "get_status",
                            qo::py::MakeFast("get_status", [](py::object self, py::object request_id, py::object tenant) {
                              return im::GetStatus(self, request_id, tenant);
                            }),
                            "self, request_id, *, tenant=None",
                            "The run's status in the tenant's namespace (\"running\", \"completed\", \"partial\", "
                            "\"failed\"), or \"unknown\".");
  qo::py::DefFunction(cls, "namespaces", qo::py::MakeFast("namespaces", [](py::object self) {
                        py::dict out;
                        // The inner tables are copied too; with only the outer dict copied,
                        // callers could change the engine's statuses through the result.
                        for (auto [ns, table] : im::State(self).status) out[ns] = qo::py::DictCopy(table);
                        return out;
                      }),
                      "self", "A new map of each namespace to a copy of its status table, in creation order.");
  qo::py::DefFunction(cls, "_resolve", qo::py::MakeFast("_resolve", [](py::object self, py::object name) {
                        return im::Resolve(im::State(self), name);
                      }),
                      "self, name", "The extension or table strategy of that name, or None.");
  qo::py::DefFunction(cls, "_run_scoped",
                      qo::py::MakeFast("_run_scoped", [](py::object self, py::object run_id, py::object tenant) {
                        return im::RunScoped(im::State(self), run_id, tenant);
                      }),
                      "self, run_id, tenant=None", "The participant executor of one run.");
  // The function is defined on the class first and then replaced by its static form, so it can be
  // called with just the result.
  cls.attr("_derive_status") = im::StaticMethod(qo::py::DefFunction(
      cls, "_derive_status", qo::py::MakeFast("_derive_status", [](py::object result) { return im::DeriveStatus(result); }),
      "result", "The run's final status from the \"status\" strings in the result's output."));
  qo::py::DefFunction(cls, "_fail",
                      qo::py::MakeFast("_fail", [](py::object self, py::object request, py::object error, py::object tenant) {
                        return im::Fail(im::State(self), request, error, tenant);
                      }),
                      "self, request, error, tenant=None", "Records \"failed\" and builds the failed result.");
  qo::py::DefAsync(cls, "_emit",
                   qo::py::MakeFast("_emit", [](py::object self, py::object action, py::object request, py::object data) {
                     return im::Emit(im::State(self).events, std::move(action), std::move(request), std::move(data));
                   }),
                   "self, action, request, data", "Emits \"swarm.collaboration.<action>\" (no-op without events).");
  qo::py::DefFunction(cls, "_statuses", qo::py::MakeFast("_statuses", [](py::object self, py::object tenant) {
                        return im::Statuses(im::State(self), tenant);
                      }),
                      "self, tenant", "The tenant's live status table, created on first use (namespace cap applies).");
  qo::py::DefFunction(cls, "_read_statuses", qo::py::MakeFast("_read_statuses", [](py::object self, py::object tenant) {
                        return im::ReadStatuses(im::State(self), tenant);
                      }),
                      "self, tenant", "The tenant's live status table, or a new empty one (not stored).");
  qo::py::DefFunction(cls, "_evict", qo::py::MakeFast("_evict", [](py::object self, py::object tenant) {
                        im::Evict(im::State(self), tenant);
                        return py::object(py::none());
                      }),
                      "self, tenant", "Evicts finished entries, oldest first, down to max_status_entries.");
  // Builds one getter for each plain member. The pointer to member is captured by value, since the
  // getter outlives this function.
  auto prop = [&](const char* name, py::object Engine::*member, const char* doc) {
    qo::py::DefPlainProperty(cls, name, py::cpp_function([member](py::object self) { return im::State(self).*member; }),
                             doc);
  };
  prop("_executor", &Engine::executor, "The participant executor, or None.");
  prop("_events", &Engine::events, "The event emitter, or None.");
  prop("_strategies", &Engine::strategies, "Strategy name -> strategy.");
  prop("_extensions", &Engine::extensions, "The extension registry, or None.");
  prop("_max_status_entries", &Engine::max_status_entries, "The per-namespace entry cap, or None.");
  prop("_max_namespaces", &Engine::max_namespaces, "The named-namespace cap, or None.");
  qo::py::DefPlainProperty(cls, "_status", py::cpp_function([](py::object self) { return py::object(im::State(self).status); }),
                           "Namespace -> request id -> status (live).");
  qo::py::DefPlainProperty(cls, "_evicted_warned",
                           py::cpp_function([](py::object self) { return py::object(im::State(self).evicted_warned); }),
                           "Namespaces whose eviction warning was logged.");
  qo::py::DefPlainProperty(cls, "_running_warned",
                           py::cpp_function([](py::object self) { return py::object(im::State(self).running_warned); }),
                           "Namespaces whose running-entries warning was logged.");
  // The walk is finished before the iterator is returned, so changes made to `node` during
  // iteration are not seen.
  qo::py::DefFunction(m, "_iter_participant_statuses",
                      qo::py::MakeFast("_iter_participant_statuses", [](py::object node, py::object seen) {
                        return py::iter(im::FoundStatuses(node, seen));
                      }),
                      "node, _seen=None",
                      "Yields every string under a \"status\" key of a dict anywhere in `node`, depth first, each "
                      "container once (by identity).");
  // Registers the engine as a virtual subclass of the abstract engine class, so isinstance and
  // issubclass accept it although it does not inherit from it.
  qo::py::Imported(qo::py::ImportName::kCollaborationEngine).attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("InMemoryCollaborationEngine"));
}

}  // namespace qo::modules
