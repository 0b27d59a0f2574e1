// quarlo.plugins.registration: what plugins declare while they register (the five records, their
// store and the Registrar that writes into it), and the enumerations Lifetime and MiddlewarePhase.
//
// The store is a passive container of five flat lists in order of addition; every query is one pass
// over one list and returns a new list holding the stored records themselves.
//
// Concurrency: event-loop thread, GIL held; no lock and no suspension. A query's pass over many
// records lets threads waiting for the GIL in as it goes (GilTurns), over a copy of the list it reads.
#include "bridge/owned_items.hpp"

#include "bridge/bridge.hpp"
#include "bridge/class.hpp"
#include "bridge/gil_turns.hpp"
#include "bridge/instance.hpp"
#include "bridge/new_instance.hpp"
#include "bridge/names.hpp"
#include "bridge/record.hpp"
#include "bridge/reexport.hpp"
#include "bridge/overrides.hpp"

namespace qo::mod::plugins::registration {
namespace {
namespace py = pybind11;


// Turns what a plugin declares into records and finds them again by the plugin's name. A Registrar
// puts its plugin name in front of the arguments, and Declare either builds the record and appends
// it to one of the Store's lists or calls the store's matching `add_` method. The per-plugin
// queries and remove_all share OwnerOf and SameName to decide whose record it is. Nothing rejects
// duplicates, so a declaration made twice is stored twice. The Python record classes are reached
// by import name, and their field order must agree with the positional calls made here.
struct ServiceRecord {
  py::object plugin_name, interface, implementation, lifetime, name;
};
// `priority` is only recorded: nothing here sorts by it, and queries return handlers in order of
// addition.
struct HandlerRecord {
  py::object plugin_name, event_name, handler, priority;
};
struct MiddlewareRecord {
  py::object plugin_name, name, middleware, phase, order;
};
struct CommandRecord {
  py::object plugin_name, name, handler, description;
};
// A job with `enabled` false is stored and returned like any other; whoever reads the records has
// to look at the flag.
struct JobRecord {
  py::object plugin_name, name, handler, schedule, enabled;
};

// The public queries return new lists, while the underscore properties expose these very objects.
// remove_all puts new list objects in their place, so a list fetched through a property earlier no
// longer belongs to the store afterwards.
struct Store {
  py::list services, handlers, middleware, commands, jobs;
};

// The declaring plugin's name of a stored record, read from its C++ state (records of a user's
// subclass included); through the attribute for anything else put into the lists.
template <class T>
py::object OwnerOf(py::handle record) {
  // Reading the C++ field avoids a Python attribute lookup for each record. When the object is no
  // T, any error left by the attempt is cleared first, since the attribute lookup must not start
  // with an exception pending.
  if (T* r = qo::py::SelfPtr<T>(record.ptr())) return r->plugin_name;
  PyErr_Clear();
  return record.attr("plugin_name");
}

// Identity comes first because it is cheap and common: a Registrar passes the same name object
// with each of its declarations. Otherwise Python's == decides, and an exception raised by it is
// passed on.
bool SameName(py::handle owner, py::handle name) {
  if (owner.ptr() == name.ptr()) return true;
  int eq = PyObject_RichCompareBool(owner.ptr(), name.ptr(), Py_EQ);
  if (eq < 0) throw py::error_already_set();
  return eq != 0;
}

// The records of `list` whose plugin name equals `name` (exact text equality), in order.
template <class T>
py::list Matching(const py::list& list, py::handle name) {
  py::list out;
  qo::py::GilTurns turns;
  // The copy is what makes the Step calls possible: while another thread has the GIL it may append
  // to the list or remove a plugin. The result reflects the list as it was when the query began.
  for (py::handle record : qo::py::ItemsCopy(list)) {
    turns.Step();
    if (SameName(OwnerOf<T>(record), name)) out.append(record);
  }
  return out;
}

// (In one step: the list it makes replaces the store's, which must not take records meanwhile.)
template <class T>
py::list Without(const py::list& list, py::handle name) {
  py::list out;
  for (py::handle record : list) {
    // Keeps the other plugins' records as the same objects in the same order: removing "a" from
    // records of a, b, a leaves the one of b. A new list is returned even when nothing matched.
    if (!SameName(OwnerOf<T>(record), name)) out.append(record);
  }
  return out;
}

// None stands for every plugin. Any other value is compared as a name, so an unknown plugin gives
// an empty list and no error.
template <class T>
py::list AllOrMatching(const py::list& list, py::handle name) {
  if (name.is_none()) return qo::py::ListCopy(list);  // py::list(list) would hand out the store's own
  return Matching<T>(list, name);
}

Store& S(py::handle self) { return qo::py::Self<Store>(self); }

// The record is fully built before the append, so a constructor that raises leaves the list as it
// was. The arguments are passed by position and must follow the order of ServiceRecord's fields.
void AddService(py::handle store, py::object plugin, py::object interface, py::object implementation,
                py::object lifetime, py::object name) {
  S(store).services.append(
      qo::py::Imported(qo::py::ImportName::kServiceRegistration)(plugin, interface, implementation, lifetime, name));
}

// Binds one plugin's name to a store. The store may be any object with the `add_` methods, since
// its type is not checked on construction.
struct Registrar {
  py::object plugin_name, store;
};

// Records one declaration: straight into the list of a RegistrationStore (exactly that class),
// else through the store's own operation `op`.
template <class... A>
void Declare(Registrar& self, const char* op, PyObject* cls, py::list Store::*list, A&&... args) {
  // The direct path is taken only for an unmodified RegistrationStore. A subclass or another store
  // may do more in its `add_` methods, and appending behind its back would skip that work.
  if (qo::py::AsUnpatched<Store>(self.store) != nullptr) {
    Store& st = qo::py::Self<Store>(self.store);
    (st.*list).append(py::handle(cls)(self.plugin_name, std::forward<A>(args)...));
    return;
  }
  // `op` must name the method that fills the same list as the `list` argument, with its parameters
  // in the record's field order. Otherwise the two paths would record different things for the
  // same declaration.
  self.store.attr(op)(self.plugin_name, std::forward<A>(args)...);
}

}  // namespace
}  // namespace qo::mod::plugins::registration

namespace qo::modules {

void BindPluginsRegistration(py::module_& m) {
  namespace plugins_registration = qo::mod::plugins::registration;
  m.doc() =
      "What plugins declare while they register: the records of services, event handlers, middleware, "
      "commands and scheduler jobs, the store that keeps them per plugin, and the Registrar a plugin's "
      "`register` receives.";
  // The two enumerations are created before everything else because their members serve below as
  // default arguments of the store's and the Registrar's methods, and pybind11 stores a default
  // when the method is defined.
  py::object lifetime = qo::py::MakeEnumClass(
      m, "Lifetime", {{"SINGLETON", "singleton"}, {"SCOPED", "scoped"}, {"TRANSIENT", "transient"}},
      qo::py::EnumKind::kStr, "How long a service instance lives in the service container.");
  py::object phase = qo::py::MakeEnumClass(
      m, "MiddlewarePhase", {{"REQUEST", "request"}, {"RESPONSE", "response"}, {"ERROR", "error"}, {"STREAM", "stream"}},
      qo::py::EnumKind::kStr, "The phase a plugin middleware is declared for.");
  py::object lifetime_singleton = lifetime.attr("SINGLETON");
  py::object phase_request = phase.attr("REQUEST");
  // The import lookup sits inside the lambda, so it runs when the factory is called and not while
  // this function is still filling the module. The same holds for `request`.
  auto singleton = qo::py::Factory([] { return py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kPluginLifetimeSINGLETON)); });
  auto request = qo::py::Factory([] { return py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kPluginMiddlewarePhaseREQUEST)); });

  // The order of the fields is part of the contract: AddService and Declare pass the plugin name
  // first and the rest by position. Inserting a field in the middle would shift the values after
  // it.
  qo::py::Record<plugins_registration::ServiceRecord>(m, "ServiceRegistration",
                                   "A service a plugin declared: `implementation` is a class the container builds "
                                   "or a factory returning the service.")
      .field("plugin_name", &plugins_registration::ServiceRecord::plugin_name)
      .field("interface", &plugins_registration::ServiceRecord::interface)
      .field("implementation", &plugins_registration::ServiceRecord::implementation)
      .field("lifetime", &plugins_registration::ServiceRecord::lifetime, singleton)
      .field("name", &plugins_registration::ServiceRecord::name, qo::py::kNone);
  // The default priority 0 appears here, in the store's add_event_handler and in
  // Registrar.event_handler. Both methods always pass a priority on, so this one counts only for
  // records built directly; a change has to be made in all three places.
  qo::py::Record<plugins_registration::HandlerRecord>(m, "EventHandlerRegistration", "An event handler a plugin declared.")
      .field("plugin_name", &plugins_registration::HandlerRecord::plugin_name)
      .field("event_name", &plugins_registration::HandlerRecord::event_name)
      .field("handler", &plugins_registration::HandlerRecord::handler)
      .field("priority", &plugins_registration::HandlerRecord::priority, py::int_(0));
  // `phase` and `order` repeat the defaults of add_middleware and Registrar.middleware in the same
  // way, so REQUEST and 50 must be kept equal in the three places.
  qo::py::Record<plugins_registration::MiddlewareRecord>(m, "MiddlewareRegistration", "A middleware a plugin declared.")
      .field("plugin_name", &plugins_registration::MiddlewareRecord::plugin_name)
      .field("name", &plugins_registration::MiddlewareRecord::name)
      .field("middleware", &plugins_registration::MiddlewareRecord::middleware)
      .field("phase", &plugins_registration::MiddlewareRecord::phase, request)
      .field("order", &plugins_registration::MiddlewareRecord::order, py::int_(50));
  qo::py::Record<plugins_registration::CommandRecord>(m, "CommandRegistration", "A named command a plugin declared.")
      .field("plugin_name", &plugins_registration::CommandRecord::plugin_name)
      .field("name", &plugins_registration::CommandRecord::name)
      .field("handler", &plugins_registration::CommandRecord::handler)
      .field("description", &plugins_registration::CommandRecord::description, py::str(""));
  qo::py::Record<plugins_registration::JobRecord>(m, "SchedulerJobRegistration", "A scheduler job a plugin declared.")
      .field("plugin_name", &plugins_registration::JobRecord::plugin_name)
      .field("name", &plugins_registration::JobRecord::name)
      .field("handler", &plugins_registration::JobRecord::handler)
      .field("schedule", &plugins_registration::JobRecord::schedule)
      .field("enabled", &plugins_registration::JobRecord::enabled, py::bool_(true));

  using St = plugins_registration::Store;
  // The lists hold handlers and factories that may well refer back to objects reaching this store.
  // Naming all five lists here lets the garbage collector follow such cycles.
  py::class_<St> store(m, "RegistrationStore",
                       "Every plugin declaration, one record each, in order of addition, queried by the declaring "
                       "plugin's name (exact, case-sensitive).",
                       qo::py::GcMembers<St, &St::services, &St::handlers, &St::middleware, &St::commands, &St::jobs>());
  store.def(py::init([] { return St{py::list(), py::list(), py::list(), py::list(), py::list()}; }));
  // The default lifetime is the enum member created above, not its text, so a record made with the
  // default holds a Lifetime member.
  store.def("add_service", &plugins_registration::AddService, py::arg("plugin"), py::arg("interface"), py::arg("implementation"),
            py::arg("lifetime") = lifetime_singleton,
            py::arg("name") = py::none(), "Records a service declared by `plugin`.");
  store.def(
      "add_event_handler",
      [](St& s, py::object plugin, py::object event_name, py::object handler, py::object priority) {
        s.handlers.append(
            qo::py::Imported(qo::py::ImportName::kEventHandlerRegistration)(plugin, event_name, handler, priority));
      },
      py::arg("plugin"), py::arg("event_name"), py::arg("handler"), py::arg("priority") = 0,
      "Records an event handler declared by `plugin`.");
  store.def(
      "add_middleware",
      [](St& s, py::object plugin, py::object name, py::object middleware, py::object phase, py::object order) {
        s.middleware.append(
            qo::py::Imported(qo::py::ImportName::kMiddlewareRegistration)(plugin, name, middleware, phase, order));
      },
      py::arg("plugin"), py::arg("name"), py::arg("middleware"),
      py::arg("phase") = phase_request, py::arg("order") = 50,
      "Records a middleware declared by `plugin`.");
  store.def(
      "add_command",
      [](St& s, py::object plugin, py::object name, py::object handler, py::object description) {
        s.commands.append(
            qo::py::Imported(qo::py::ImportName::kCommandRegistration)(plugin, name, handler, description));
      },
      py::arg("plugin"), py::arg("name"), py::arg("handler"), py::arg("description") = "",
      "Records a command declared by `plugin`.");
  store.def(
      "add_scheduler_job",
      [](St& s, py::object plugin, py::object name, py::object handler, py::object schedule, py::object enabled) {
        s.jobs.append(
            qo::py::Imported(qo::py::ImportName::kSchedulerJobRegistration)(plugin, name, handler, schedule, enabled));
      },
      py::arg("plugin"), py::arg("name"), py::arg("handler"), py::arg("schedule"), py::arg("enabled") = true,
      "Records a scheduler job declared by `plugin`.");
  // None is no wildcard here, unlike in get_commands and get_scheduler_jobs: it would be compared
  // as a name like any other value. The same goes for the event handler and middleware queries.
  store.def("get_services", [](St& s, py::object name) { return plugins_registration::Matching<plugins_registration::ServiceRecord>(s.services, name); },
            py::arg("plugin_name"), "A new list of the plugin's service records, in order of addition.");
  store.def("get_event_handlers", [](St& s, py::object name) { return plugins_registration::Matching<plugins_registration::HandlerRecord>(s.handlers, name); },
            py::arg("plugin_name"), "A new list of the plugin's event handler records, in order of addition.");
  store.def("get_middleware", [](St& s, py::object name) { return plugins_registration::Matching<plugins_registration::MiddlewareRecord>(s.middleware, name); },
            py::arg("plugin_name"), "A new list of the plugin's middleware records, in order of addition.");
  // With records of a, b, a, get_commands() returns all three and get_commands("a") the first and
  // third. In both cases the caller may change the returned list without touching the store.
  store.def("get_commands", [](St& s, py::object name) { return plugins_registration::AllOrMatching<plugins_registration::CommandRecord>(s.commands, name); },
            py::arg("plugin_name") = py::none(),
            "A new list of the command records: every plugin's when `plugin_name` is None, else that plugin's.");
  store.def("get_scheduler_jobs", [](St& s, py::object name) { return plugins_registration::AllOrMatching<plugins_registration::JobRecord>(s.jobs, name); },
            py::arg("plugin_name") = py::none(),
            "A new list of the scheduler job records: every plugin's when `plugin_name` is None, else that "
            "plugin's.");
  store.def(
      "get_all_plugin_names",
      [](St& s) {
        // The set removes duplicates within a list and across the five, so a plugin with two
        // services and a command appears once. It also requires the names to be hashable.
        py::set names;
        qo::py::GilTurns turns;
        for (const py::list* list : {&s.services, &s.handlers, &s.middleware, &s.commands, &s.jobs}) {
          // Each list is copied when its turn comes and not all at the start. If another thread
          // adds a record to a later list during a Step, that record is still counted; one added
          // to the list being walked is not.
          for (py::handle record : qo::py::ItemsCopy(*list)) {
            turns.Step();
            qo::py::SetAdd(names, record.attr("plugin_name"));
          }
        }
        return py::list(names);
      },
      "Every plugin name that has at least one record, each once, in no defined order.");
  store.def(
      "remove_all",
      [](St& s, py::object name) {
        // The lists are replaced one after another. If comparing a name raises in the third, the
        // first two are already filtered and the rest are untouched; calling again with the same
        // name completes the work, because filtered lists simply pass through unchanged.
        s.services = plugins_registration::Without<plugins_registration::ServiceRecord>(s.services, name);
        s.handlers = plugins_registration::Without<plugins_registration::HandlerRecord>(s.handlers, name);
        s.middleware = plugins_registration::Without<plugins_registration::MiddlewareRecord>(s.middleware, name);
        s.commands = plugins_registration::Without<plugins_registration::CommandRecord>(s.commands, name);
        s.jobs = plugins_registration::Without<plugins_registration::JobRecord>(s.jobs, name);
      },
      py::arg("plugin_name"), "Forgets every record of the plugin, in all five lists.");
  // These properties return the store's own lists, so a caller can append objects that are not
  // records of this module. That is why OwnerOf falls back to the `plugin_name` attribute.
  store.def_property_readonly("_services", [](St& s) { return s.services; });
  store.def_property_readonly("_event_handlers", [](St& s) { return s.handlers; });
  store.def_property_readonly("_middleware", [](St& s) { return s.middleware; });
  store.def_property_readonly("_commands", [](St& s) { return s.commands; });
  store.def_property_readonly("_scheduler_jobs", [](St& s) { return s.jobs; });

  using R = plugins_registration::Registrar;
  py::class_<R> reg(m, "Registrar",
                    "What a plugin's `register` receives: each declaration becomes one record of the store, tagged "
                    "with the plugin's name. Nothing is applied here; the plugin manager applies the records.",
                    qo::py::GcMembers<R, &R::plugin_name, &R::store>());
  reg.def(py::init([](py::object plugin_name, py::object store) { return R{plugin_name, store}; }),
          py::arg("plugin_name"), py::arg("store"));
  // Checks neither the implementation nor the interface; the values go to Declare as they came.
  // Declaring the same interface again adds a second record after the first.
  reg.def(
      "service",
      [](R& self, py::object interface, py::object implementation, py::object lifetime, py::object name) {
        plugins_registration::Declare(self, "add_service", qo::py::Imported(qo::py::ImportName::kServiceRegistration).ptr(), &St::services,
                   interface, implementation, lifetime, name);
      },
      py::arg("interface"), py::arg("implementation"),
      py::arg("lifetime") = lifetime_singleton, py::arg("name") = py::none(),
      "Declares a service whose implementation is a class the container builds.");
  // Produces the same kind of record as `service`, with `factory_fn` in the implementation field.
  // No flag tells the two apart, so a reader of the record must inspect the implementation itself.
  reg.def(
      "factory",
      [](R& self, py::object interface, py::object factory_fn, py::object lifetime, py::object name) {
        plugins_registration::Declare(self, "add_service", qo::py::Imported(qo::py::ImportName::kServiceRegistration).ptr(), &St::services,
                   interface, factory_fn, lifetime, name);
      },
      py::arg("interface"), py::arg("factory_fn"),
      py::arg("lifetime") = lifetime_singleton, py::arg("name") = py::none(),
      "Declares a service built by calling `factory_fn`.");
  reg.def(
      "override",
      [](R& self, py::object interface, py::object implementation) {
        // Always calls the store's own method, without Declare's direct path, and leaves `name` to
        // that method's default. Earlier records stay: service(I, A) followed by override(I, B)
        // leaves two records, A before B, and choosing between them is left to whoever applies
        // them.
        self.store.attr("add_service")(self.plugin_name, interface, implementation,
                                       qo::py::Imported(qo::py::ImportName::kPluginLifetimeSINGLETON));
      },
      py::arg("interface"), py::arg("implementation"),
      "Declares a singleton service; recorded exactly like `service` with its defaults.");
  reg.def(
      "memory_backend",
      [](R& self, py::object implementation, py::object lifetime) {
        py::handle backend = qo::py::Imported(qo::py::ImportName::kMemoryBackend);
        // Only classes can be tested for inheritance. Any other object is taken as a factory and
        // recorded without a check, so a factory returning the wrong type is not noticed here.
        if (PyType_Check(implementation.ptr())) {
          // The test can run Python code through a metaclass and so has three outcomes: negative
          // for an exception, which is passed on, 0 for an unrelated class and 1 for a subclass. A
          // refusal happens before the store is called, so nothing is recorded.
          int sub = PyObject_IsSubclass(implementation.ptr(), backend.ptr());
          if (sub < 0) throw py::error_already_set();
          if (!sub) {
            std::string hint = py::cast<std::string>(qo::py::Imported(qo::py::ImportName::kTwinAbcHint));
            qo::py::RaiseBuiltin(PyExc_TypeError,
                                 "Registrar.memory_backend expects a class that subclasses "
                                 "quarlo.memory.backend.MemoryBackend, got " +
                                     qo::py::Repr(implementation) + ". " + hint);
          }
        }
        // The interface is fixed to MemoryBackend itself, so a plugin chooses only the
        // implementation and the lifetime, and the record can be found under that one interface.
        self.store.attr("add_service")(self.plugin_name, backend, implementation, lifetime);
      },
      py::arg("implementation"), py::arg("lifetime") = lifetime_singleton,
      "Declares the storage backend (a MemoryBackend subclass or a factory); TypeError for any other class.");
  reg.def(
      "event_handler",
      [](R& self, py::object event_name, py::object handler, py::object priority) {
        // The method name, the record class and the list pointer describe the same target three
        // times and must be changed together; the handler would otherwise land in a different list
        // depending on the store's type.
        plugins_registration::Declare(self, "add_event_handler", qo::py::Imported(qo::py::ImportName::kEventHandlerRegistration).ptr(),
                   &St::handlers, event_name, handler, priority);
      },
      py::arg("event_name"), py::arg("handler"), py::arg("priority") = 0, "Declares an event handler.");
  reg.def(
      "middleware",
      [](R& self, py::object name, py::object middleware, py::object phase, py::object order) {
        // The four values follow the plugin name in the order of MiddlewareRecord's fields, which
        // is also the parameter order of add_middleware, so both of Declare's paths give the same
        // record.
        plugins_registration::Declare(self, "add_middleware", qo::py::Imported(qo::py::ImportName::kMiddlewareRegistration).ptr(),
                   &St::middleware, name, middleware, phase, order);
      },
      py::arg("name"), py::arg("middleware"), py::arg("phase") = phase_request,
      py::arg("order") = 50, "Declares a middleware for the shared pipeline.");
  reg.def(
      "command",
      [](R& self, py::object name, py::object handler, py::object description) {
        plugins_registration::Declare(self, "add_command", qo::py::Imported(qo::py::ImportName::kCommandRegistration).ptr(), &St::commands,
                   name, handler, description);
      },
      py::arg("name"), py::arg("handler"), py::arg("description") = "", "Declares a named command.");
  reg.def(
      "scheduler_job",
      [](R& self, py::object name, py::object handler, py::object schedule, py::object enabled) {
        // The schedule is neither parsed nor checked at this point, so a malformed one raises no
        // error during registration and shows up only where the record is used.
        plugins_registration::Declare(self, "add_scheduler_job", qo::py::Imported(qo::py::ImportName::kSchedulerJobRegistration).ptr(),
                   &St::jobs, name, handler, schedule, enabled);
      },
      py::arg("name"), py::arg("handler"), py::arg("schedule"), py::arg("enabled") = true,
      "Declares a scheduler job; `schedule` is kept as given.");
  qo::py::SetExports(m, {"Lifetime", "MiddlewarePhase", "ServiceRegistration", "EventHandlerRegistration",
                         "MiddlewareRegistration", "CommandRegistration", "SchedulerJobRegistration",
                         "RegistrationStore", "Registrar"});
}

}  // namespace qo::modules
