// quarlo.plugins.manager: PluginManager, which holds the loaded plugins and applies what they
// declare to a service container (its register, register_factory, unregister, event_emitter and
// middleware_pipeline).
//
// A pass (`register_all`) suspends only while a plugin's `register` runs; passes are serialised by
// one asyncio lock, so two passes started together never register a plugin twice. A pass that fails
// on a plugin withdraws what it already applied for that plugin and forgets its declarations before
// the error propagates, so the plugin is left loaded and a later pass can register it afresh.
//
// Concurrency: event-loop thread, GIL held.
#include <vector>

#include "bridge/async.hpp"
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/class.hpp"
#include "bridge/reexport.hpp"
#include "bridge/owned_items.hpp"

namespace qo::mod::plugins::manager {
namespace {
namespace py = pybind11;

// `plugins`, `configs` and `applied` are keyed by plugin name. `applied` holds the list of
// interfaces registered for a plugin, and the mere presence of a key, even with an empty list,
// means the plugin is done. `container` is None until the first `register_all`, and `Unload`
// withdraws from the one kept there.
struct Manager {
  py::dict plugins, configs, applied;
  py::object store, container;
  qo::py::AsyncLock lock;
};


// The common way from the Python object to the state. A null `plugins` means the members have been
// cleared, and raising here keeps the callers from using null objects. Code that awaits or calls
// out calls this again afterwards instead of keeping the old reference.
Manager& M(py::handle self) {
  Manager& m = qo::py::Self<Manager>(self);
  if (!m.plugins) qo::py::RaiseBuiltin(PyExc_TypeError, "PluginManager was cleared and can no longer be used");
  return m;
}

// The lifetime as the container takes it: an enumeration member's text value, any other value as given.
py::object LifetimeText(py::handle lifetime) {
  // Tests for a `value` attribute rather than for an enum type, so any object that has one is
  // unwrapped.
  if (py::hasattr(lifetime, "value")) return lifetime.attr("value");
  return py::reinterpret_borrow<py::object>(lifetime);
}

// What a pass applied for one plugin, so that a failure can withdraw it.
struct Applied {
  py::list interfaces;
  std::vector<std::pair<py::object, py::object>> handlers;  // (event name, handler)
  std::vector<py::object> middleware;
  // Both stay null until `Apply` has obtained them, which tells `Withdraw` how far it got.
  py::object emitter, pipeline;
};

// Undoes exactly what `a` records. After a failure among the services, `emitter` and `pipeline`
// are null and only interfaces are unregistered. The plugin's declarations are dropped from the
// store last; without that, a later pass would find the old ones beside the new.
void Withdraw(const py::object& container, const py::object& store, const py::object& name, const Applied& a) {
  for (py::handle interface : a.interfaces) container.attr("unregister")(interface);
  if (a.emitter) {
    for (const auto& [event, handler] : a.handlers) a.emitter.attr("off")(event, handler);
  }
  if (a.pipeline) {
    for (const py::object& mw : a.middleware) a.pipeline.attr("remove")(mw);
  }
  store.attr("remove_all")(name);
}

// Moves a plugin's declarations from the store to the container: services, then event handlers,
// then middleware. Each item is recorded in `a` only after the container has accepted it, so
// `Withdraw` does not try to undo a call that failed.
void Apply(const py::object& container, const py::object& store, const py::object& name, Applied& a) {
  // Iterates over a copy because the container calls in the body run Python code that could change
  // the store's list.
  for (py::handle record : qo::py::ItemsCopy(store.attr("get_services")(name))) {
    py::object interface = record.attr("interface");
    py::object impl = record.attr("implementation");
    py::object lifetime = LifetimeText(record.attr("lifetime"));
    // A class is registered as an implementation; any other object, such as a function or an
    // instance, is passed on as a factory.
    const char* op = PyType_Check(impl.ptr()) ? "register" : "register_factory";
    container.attr(op)(interface, impl, py::arg("lifetime") = lifetime);
    a.interfaces.append(interface);
  }
  a.emitter = container.attr("event_emitter")();
  for (py::handle record : qo::py::ItemsCopy(store.attr("get_event_handlers")(name))) {
    py::object event = record.attr("event_name");
    py::object handler = record.attr("handler");
    a.emitter.attr("on")(event, handler);
    a.handlers.emplace_back(event, handler);
  }
  a.pipeline = container.attr("middleware_pipeline")();
  for (py::handle record : qo::py::ItemsCopy(store.attr("get_middleware")(name))) {
    py::object mw = record.attr("middleware");
    a.pipeline.attr("add")(mw);
    a.middleware.push_back(mw);
  }
}

// Takes each loaded plugin through its own `register`, then `Apply`, then an entry in `applied`.
// Plugins finished before a failure stay applied, and the next pass skips them. The asyncio lock
// is not reentrant, so a plugin's `register` must not await `register_all` on the same manager: it
// would wait for itself.
qo::py::Task<py::object> RegisterAll(py::object self, py::object container) {
  qo::py::AsyncLock lock = M(self).lock;
  co_await lock.Acquire();
  // Created only once the lock is held, and kept until the coroutine ends, by return or by
  // exception.
  qo::py::LockGuard guard(lock);
  // Set under the lock, so a pass that is still waiting does not replace the container of the one
  // running.
  M(self).container = container;
  // A snapshot of the names in load order; the dict itself may change while a plugin's `register`
  // is suspended.
  py::list names(M(self).plugins.attr("keys")());
  const Py_ssize_t size = PyList_GET_SIZE(names.ptr());
  for (Py_ssize_t i = 0; i < size; ++i) {
    py::object name = names[i];
    Manager& m = M(self);
    // Compares the number of plugins with the snapshot, which catches one loaded or unloaded
    // meanwhile. Replacing a plugin under the same name keeps the size and is not noticed.
    if (PyDict_Size(m.plugins.ptr()) != size) {
      qo::py::RaiseBuiltin(PyExc_RuntimeError, "the loaded plugins changed while plugins were registering");
    }
    if (m.applied.contains(name)) continue;
    // Plugin and store are held in locals because they are needed across the await, when `m` must
    // no longer be relied on.
    py::object plugin = m.plugins[name];
    py::object store = m.store;
    py::object registrar = qo::py::Imported(qo::py::ImportName::kPluginRegistrar)(name, store);
    Applied applied;
    try {
      // The plugin only declares here, through the registrar, into the store under its name.
      // `Apply` then runs without suspending, so no other coroutine sees a half-applied plugin.
      co_await qo::py::Await(plugin.attr("register")(registrar));
      Apply(container, store, name, applied);
    } catch (...) {
      try {
        Withdraw(container, store, name, applied);
      } catch (py::error_already_set& e) {
        // An error during the withdrawal is reported as unraisable, so the caller gets the
        // plugin's original error from the `throw` below.
        e.discard_as_unraisable("withdrawing a failed plugin's registrations");
      }
      throw;
    }
    // Written only after `Apply` has succeeded; from here on later passes skip the plugin.
    M(self).applied[name] = applied.interfaces;
    // Repeated after the step because the check at the top of the loop does not run again after
    // the last plugin. The plugin just handled is already recorded as applied when this raises.
    if (PyDict_Size(M(self).plugins.ptr()) != size) {
      qo::py::RaiseBuiltin(PyExc_RuntimeError, "the loaded plugins changed while plugins were registering");
    }
  }
  co_return py::none();
}

// Runs in three stages: the plugin's own `on_unload`, withdrawal from the container, then removal
// from the manager's tables. It does not take the pass lock, so it can run while a pass is
// suspended; the size checks in `RegisterAll` notice that.
qo::py::Task<py::object> Unload(py::object self, py::object name) {
  py::object plugin;
  {
    Manager& m = M(self);
    // An unknown name is not an error: nothing is called and None is returned.
    if (!m.plugins.contains(name)) co_return py::none();
    plugin = m.plugins[name];
  }
  // Comes before any withdrawal, so the plugin's services are still registered while it shuts
  // down. If it raises, nothing has been withdrawn and the plugin stays loaded.
  co_await qo::py::Await(plugin.attr("on_unload")());
  Manager& m = M(self);
  py::object store = m.store;
  py::object container = m.container;
  // Without a pass there is no container to withdraw from, but the store and the tables are still
  // cleaned below.
  if (container && !container.is_none()) {
    if (m.applied.contains(name)) {
      for (py::handle interface : qo::py::ItemsCopy(m.applied[name])) container.attr("unregister")(interface);
    }
    py::object emitter = container.attr("event_emitter")();
    // Handlers and middleware are not kept in `applied`, so they are read back from the store.
    // That is why `remove_all` must come after these loops.
    for (py::handle record : qo::py::ItemsCopy(store.attr("get_event_handlers")(name))) {
      emitter.attr("off")(record.attr("event_name"), record.attr("handler"));
    }
    py::object pipeline = container.attr("middleware_pipeline")();
    for (py::handle record : qo::py::ItemsCopy(store.attr("get_middleware")(name))) {
      pipeline.attr("remove")(record.attr("middleware"));
    }
  }
  // Looked up again because the container calls above ran Python code. Each deletion below tests
  // for its key first, since the entry may already be gone.
  Manager& m2 = M(self);
  if (m2.applied.contains(name)) PyDict_DelItem(m2.applied.ptr(), name.ptr());
  store.attr("remove_all")(name);
  Manager& m3 = M(self);
  if (m3.configs.contains(name)) PyDict_DelItem(m3.configs.ptr(), name.ptr());
  if (m3.plugins.contains(name)) PyDict_DelItem(m3.plugins.ptr(), name.ptr());
  co_return py::none();
}

void Load(py::object self, py::object plugin, py::object config) {
  Manager& m = M(self);
  // Read before anything is stored, so a plugin without a `name` leaves the manager unchanged.
  py::object name = plugin.attr("name");
  // An existing plugin of the same name is replaced and keeps its place in the load order. Its
  // `applied` entry is not touched, so if the old one was applied, `register_all` skips the new
  // one until the name is unloaded.
  m.plugins[name] = plugin;
  // A new dict even when `config` is one: the manager keeps its own shallow copy.
  py::object copy = config.is_none() ? py::dict()
                                      : py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyDict_Type))(config);
  m.configs[name] = copy;
}

}  // namespace
}  // namespace qo::mod::plugins::manager

namespace qo::modules {

void BindPluginsManager(py::module_& m) {
  namespace pm = qo::mod::plugins::manager;
  using pm::Manager;
  m.doc() = "The plugin manager: loads plugins and applies what they declare to the service container.";
  // The five Python members are listed for the garbage collector, because plugins and containers
  // can refer back to the manager.
  py::class_<Manager> cls(
      m, "PluginManager",
      "Holds loaded plugins by name with a configuration each. `register_all(container)` lets every plugin not yet "
      "applied declare through its own Registrar and applies its services, event handlers and middleware to the "
      "container; `unload(name)` withdraws them. Plugins are process-wide: their services reach every tenant.",
      qo::py::GcMembers<Manager, &Manager::plugins, &Manager::configs, &Manager::applied, &Manager::store,
                        &Manager::container>());
  cls.def(py::init([](py::object store) {
            if (store.is_none()) store = qo::py::Imported(qo::py::ImportName::kRegistrationStore)();
            // Filled in member order. The container is None rather than null, and each manager has
            // a lock of its own, so passes of different managers do not wait for each other.
            return Manager{py::dict(), py::dict(), py::dict(), store, py::none(), qo::py::AsyncLock()};
          }),
          py::arg("store") = py::none());
  cls.def_property_readonly("store", [](py::object self) { return pm::M(self).store; }, "The RegistrationStore in use.");
  cls.def("load", &pm::Load, py::arg("plugin"), py::arg("config") = py::none(),
          "Holds `plugin` under its name with a shallow copy of `config`; registers nothing.");
  cls.def(
      "startup",
      [](py::object self, py::object plugins) {
        // Stops at the first plugin that raises; those before it stay loaded.
        for (py::handle p : plugins) pm::Load(self, py::reinterpret_borrow<py::object>(p), py::none());
      },
      py::arg("plugins"), "Loads each plugin in list order without configuration.");
  cls.def(
      "get",
      [](py::object self, py::object name) -> py::object {
        Manager& mm = pm::M(self);
        if (!mm.plugins.contains(name)) return py::none();
        return mm.plugins[name];
      },
      py::arg("name"), "The plugin loaded under `name`, or None.");
  cls.def("all", [](py::object self) { return py::list(pm::M(self).plugins.attr("keys")()); },
          "A new list of the loaded names, in load order.");
  cls.def(
      "config",
      [](py::object self, py::object name) -> py::object {
        Manager& mm = pm::M(self);
        // The empty dict is not stored, so changes made to it are lost, whereas changes to a known
        // plugin's configuration persist.
        if (!mm.configs.contains(name)) return py::dict();
        return mm.configs[name];
      },
      py::arg("name"), "The configuration held for `name` (itself, not a copy); a new empty dict for an unknown name.");
  cls.def(
      "commands", [](py::object self, py::object name) { return pm::M(self).store.attr("get_commands")(name); },
      py::arg("name") = py::none(), "The declared commands: every plugin's, or that plugin's.");
  cls.def(
      "scheduler_jobs",
      [](py::object self, py::object name) { return pm::M(self).store.attr("get_scheduler_jobs")(name); },
      py::arg("name") = py::none(), "The declared scheduler jobs: every plugin's, or that plugin's.");
  qo::py::DefAsync(cls, "register_all", &pm::RegisterAll, "self, container",
                   "Registers and applies every loaded plugin not yet applied; a failing plugin's partial work is "
                   "withdrawn and its error propagates.");
  qo::py::DefAsync(cls, "unload", &pm::Unload, "self, name",
                   "Awaits the plugin's on_unload, then withdraws its registrations and forgets it.");
  // This and the next two properties return the live dicts. Removing a key from `_applied`, for
  // instance, makes the next pass register that plugin again.
  cls.def_property_readonly("_plugins", [](py::object self) { return pm::M(self).plugins; });
  cls.def_property_readonly("_configs", [](py::object self) { return pm::M(self).configs; });
  cls.def_property_readonly("_applied", [](py::object self) { return pm::M(self).applied; });
  cls.def_property_readonly("_store", [](py::object self) { return pm::M(self).store; });
  cls.def_property_readonly("_container", [](py::object self) { return pm::M(self).container; });
  qo::py::SetExports(m, {"PluginManager"});
}

}  // namespace qo::modules
