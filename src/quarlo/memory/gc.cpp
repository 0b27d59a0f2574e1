// quarlo.memory.gc: GarbageCollector, the on-demand deletion of expired memory records through the
// store's delete_expired, framed by debug records on the "memory.gc" logger and by the events
// "memory_gc_started" / "memory_gc_completed" on this module's own emitter (get_emitter()).
//
// Concurrency: each call is one task on the event loop; nothing is shared but the module emitter.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "quarlo/memory/state.hpp"
#include "quarlo/module_globals.hpp"

namespace qo::mod::memory::gc {

namespace py = pybind11;

::qo::mod::module_globals::ModuleGlobals g_globals;  // this module: its _emitter is read at each run

// The store swept, and the debug logger (callers may replace or drop it).
struct CollectorState {
  py::object backend, log;
};

// Shared body of Collect and CollectTenant. `scoped`, not the value of `tenant`, picks the sweep,
// so a None passed to collect_tenant still reaches the store as tenant=None and does not widen
// into a sweep of every tenant. The steps run strictly in order, and an exception from one of them
// ends the run there: if the deletion throws, neither the completed event nor the closing debug
// record follows.
qo::py::Task<py::object> Run(py::object self, py::object tenant, bool scoped) {
  const CollectorState& st = state::Of<CollectorState>(self);
  // Own references, taken before the first co_await: `_log` may be assigned while the run is
  // suspended, and this run then finishes with the logger it began with.
  py::object log = st.log, backend = st.backend;
  // Read once, so that both events of a run go to the same emitter even if the module attribute is
  // replaced in between.
  py::object emitter = g_globals.Get("_emitter");
  if (!log.is_none()) {
    if (scoped) {
      qo::py::LogDebug(log, "collect_tenant_start", py::arg("tenant") = tenant);
    } else {
      qo::py::LogDebug(log, "collect_start");
    }
  }
  if (!emitter.is_none()) {
    py::dict data;
    data["scope"] = scoped ? "tenant" : "all";
    // The key is absent from a full sweep, not None: collect() sends {"scope": "all"},
    // collect_tenant("a") sends {"scope": "tenant", "tenant": "a"}.
    if (scoped) data["tenant"] = tenant;
    py::object call = emitter.attr("emit")("memory_gc_started", data);
    // Awaited before delete_expired is called, so the deletion starts only once the emit has
    // finished.
    co_await qo::py::Await(std::move(call));
  }
  // A full sweep passes no tenant argument at all; what an omitted tenant covers is left to the
  // store.
  py::object del = scoped ? py::object(backend.attr("delete_expired")(py::arg("tenant") = tenant))
                          : py::object(backend.attr("delete_expired")());
  py::object deleted = co_await qo::py::Await(std::move(del));
  if (!emitter.is_none()) {
    py::dict data;
    // The store's result goes out as it came. There is no "scope" here: 3 records deleted for "a"
    // give {"deleted": 3, "tenant": "a"}, and a full sweep gives {"deleted": 3}.
    data["deleted"] = deleted;
    if (scoped) data["tenant"] = tenant;
    py::object call = emitter.attr("emit")("memory_gc_completed", data);
    co_await qo::py::Await(std::move(call));
  }
  if (!log.is_none()) {
    if (scoped) {
      qo::py::LogDebug(log, "collect_tenant_complete", py::arg("tenant") = tenant, py::arg("deleted") = deleted);
    } else {
      qo::py::LogDebug(log, "collect_complete", py::arg("deleted") = deleted);
    }
  }
  co_return deleted;
}

qo::py::Task<py::object> Collect(py::object self) {
  // Fills the parameter only: with `scoped` false, Run never reads the tenant.
  py::object none = py::none();
  co_return co_await Run(self, none, false);
}

qo::py::Task<py::object> CollectTenant(py::object self, py::object tenant) {
  co_return co_await Run(self, tenant, true);
}

void Bind(py::module_& m) {
  g_globals.Set(m);
  m.doc() = "On-demand garbage collection of expired memory records.";
  // The module emitter: none when the event facility cannot be loaded.
  py::object emitter = py::none();
  // Covers both the import and the construction of the emitter. An ImportError leaves None, which
  // makes Run skip its events; any other exception makes the binding of the module fail.
  try {
    emitter = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kEventsEventEmitter))();
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError)) throw;
  }
  m.attr("_emitter") = emitter;
  // Looks the attribute up at each call, so it returns the emitter that a run started now would
  // use.
  qo::py::DefEagerFunction(m, "get_emitter", py::cpp_function([]() { return g_globals.Get("_emitter"); }), "",
                   "The process-wide EventEmitter on which every GarbageCollector emits \"memory_gc_started\" and "
                   "\"memory_gc_completed\" (None without the event facility). Subscribe here.");
  py::object cls = qo::py::MakeStateClass<CollectorState, &CollectorState::backend, &CollectorState::log>(
      m, "GarbageCollector",
      "Deletes expired memory records through the store's delete_expired. collect() is a maintenance "
      "operation that sweeps every tenant of the store; collect_tenant(tenant) sweeps one. Both emit "
      "\"memory_gc_started\" and \"memory_gc_completed\" on the module emitter (get_emitter()).");
  qo::py::DefEagerFunction(cls, "__init__", py::cpp_function([](py::object self, py::object backend) {
                     py::object log = py::none();
                     // Logging is optional: an ordinary failure to get the logger leaves None and
                     // the collector still works, while the other exceptions are passed on.
                     try {
                       log = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kLogger))("memory.gc");
                     } catch (py::error_already_set&) {
                       qo::py::RethrowUnlessOrdinary();
                       log = py::none();
                     }
                     CollectorState st;
                     st.backend = std::move(backend);
                     st.log = std::move(log);
                     qo::py::InitState(self, std::move(st));
                   }),
                   "self, backend", "`backend`: the MemoryBackend whose expired records are deleted.");
  state::Field(cls, "_backend", &CollectorState::backend, "The store whose expired records are deleted.");
  state::Assignable(cls, "_log", &CollectorState::log,
                    "The logger of the run's debug records (\"memory.gc\"); None writes none.");
  qo::py::DefAsync(cls, "collect", &Collect, "self",
                   "Deletes the expired records of every tenant (a system-wide maintenance sweep, no tenant scope) "
                   "and returns how many the store deleted.");
  qo::py::DefAsync(cls, "collect_tenant", &CollectTenant, "self, tenant",
                   "Deletes the expired records of `tenant` and returns how many the store deleted.");
  m.attr("__all__") = py::make_tuple("GarbageCollector", "get_emitter");
}

}  // namespace qo::mod::memory::gc

namespace qo::modules {
void BindMemoryGc(pybind11::module_& m) { qo::mod::memory::gc::Bind(m); }
}  // namespace qo::modules
