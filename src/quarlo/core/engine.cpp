// quarlo.core.engine: the Engine, the object an application builds first. It owns the configuration,
// its own service container filled from it, the module and plugin managers, the container's logger
// and event emitter, the lifecycle (every transition logged and emitted as "lifecycle.<state>") and
// the capability registry that answers `run` through the request pipeline. It builds no runtime
// itself: the container builds each one on first use.
//
// Concurrency: the host's event-loop thread with the GIL held; no locks, no background tasks.
#include <memory>
#include <span>

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "quarlo/core/container_memory_builders.hpp"
#include "quarlo/core/lifecycle.hpp"

namespace qo::mod::core::engine {
namespace py = pybind11;
namespace {

using qo::py::ImportName;

using qo::mod::core::LifecycleState;

// What an engine holds. `collector` and `pipeline` start null (None); the fields before them never
// change. `registered` maps id() of each module object already registered into the container to
// that object. `failure` is the first error of a transition hook while `start` or `stop` watches its
// transitions (`watching`), else null.
struct Engine {
  py::object config;
  py::object container;
  py::object modules;
  py::object plugins;
  py::object logger;
  py::object events;
  py::object lifecycle;
  py::object capabilities;
  py::object pipeline;
  py::object collector;
  py::object registered;
  py::object failure;
  bool watching = false;
};

// The value of an enum member (its text), or the object itself when it has none.
py::object ValueOf(py::handle member) { return qo::py::AttrOr(member, "value", py::reinterpret_borrow<py::object>(member)); }

void SetupLifecycleHooks(py::handle self, Engine& e);

// REQUIRES: `e` is the state of `self`, whose holder is not constructed yet (Self would refuse it).
void Init(py::handle self, Engine& e, py::object config, py::object config_path, py::object memory) {
  if (config.is_none()) {
    py::dict kwargs;
    kwargs["config_path"] = config_path;
    config = qo::py::Imported(ImportName::kConfigLoader)(**kwargs).attr("load")();
  }
  e.config = config;
  e.container = qo::py::Imported(ImportName::kCoreContainer)();
  // The whole configuration as one dictionary; each provider reads its section when first built.
  py::object dump = config.attr("model_dump")();
  e.container.attr("config").attr("from_dict")(dump);
  if (!memory.is_none()) e.container.attr("use_memory_backend")(memory);
  e.modules = qo::py::Imported(ImportName::kModuleManager)();
  e.plugins = qo::py::Imported(ImportName::kCorePluginManager)();
  e.logger = e.container.attr("logger")();
  e.events = e.container.attr("event_emitter")();
  e.lifecycle = qo::py::Imported(ImportName::kLifecycleManager)();
  SetupLifecycleHooks(self, e);
  e.capabilities = qo::py::Imported(ImportName::kCapabilityRegistry)();
  e.pipeline = py::none();
  e.collector = py::none();
  e.registered = py::dict();
}

// The hook run on every lifecycle transition: one log record, then the event, awaited (its handlers
// run in line). While `start` or `stop` watches, the first error is kept for it to raise (the
// lifecycle manager itself passes over a failing hook) and later transitions of that operation
// write and emit nothing; entering the error state is always written and emitted.
qo::py::Task<void> TransitionHook(py::object self, py::object old_state, py::object new_state) {
  Engine& e = qo::py::Self<Engine>(self);
  LifecycleState entered = LifecycleState::kCreated;
  bool entering_error = qo::py::FromPython<LifecycleState>(new_state, &entered) && entered == LifecycleState::kError;
  if (e.watching && e.failure && !entering_error) co_return;
  try {
    py::object old_value = ValueOf(old_state);
    py::object new_value = ValueOf(new_state);
    qo::py::LogInfo(e.logger, "lifecycle_transition", py::arg("old_state") = old_value,
                    py::arg("new_state") = new_value);
    py::dict data;
    data["old_state"] = old_value;
    data["new_state"] = new_value;
    py::str name(py::str("lifecycle.{}").format(new_value));
    py::object emitted = e.events.attr("emit")(name, data);
    co_await qo::py::Await(emitted);
  } catch (...) {
    if (!e.watching || e.failure) throw;
    qo::py::RethrowUnlessOrdinary();
    e.failure = qo::py::ExceptionObject(::qo::py::CurrentError());
  }
}

void SetupLifecycleHooks(py::handle self, Engine& e) {
  // A bound method: the hook refers to the engine through an object the collector can see.
  py::object hook = self.attr("_transition_hook");
  for (py::handle state : qo::py::Imported(ImportName::kCoreLifecycleState)) e.lifecycle.attr("on")(state, hook);
}

py::object Pipeline(py::handle self) {
  Engine& e = qo::py::Self<Engine>(self);
  if (e.pipeline.is_none()) e.pipeline = qo::py::Imported(ImportName::kBuildPipeline)(e.capabilities);
  return e.pipeline;
}

// Registers, in the module manager's order, every module not registered by an earlier `start`: a
// second start (which applies plugins loaded since) must not register a module's services twice.
void RegisterNewModules(Engine& e) {
  py::object modules = qo::py::Attr(e.modules, "_modules");
  for (py::handle name : e.modules.attr("get_registration_order")()) {
    py::object module = modules[name];  // KeyError for a dependency no module provides, as register_all
    py::object key = qo::py::Steal(PyLong_FromVoidPtr(module.ptr()));
    int seen = PyDict_Contains(e.registered.ptr(), key.ptr());
    if (seen < 0) throw py::error_already_set();
    if (seen == 1) continue;
    module.attr("register")(e.container);
    if (PyDict_SetItem(e.registered.ptr(), key.ptr(), module.ptr()) != 0) throw py::error_already_set();
  }
}

// Ends a watch of the transitions; a watch ended by an error (a cancellation, say) keeps nothing.
struct Watch {
  explicit Watch(Engine& engine) : e(engine) {
    e.watching = true;
    e.failure = py::object();
  }
  ~Watch() {
    e.watching = false;
    py::object dropped = std::move(e.failure);
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  // The failure kept, if any (null otherwise); the watch is over.
  py::object Take() {
    e.watching = false;
    return std::move(e.failure);
  }
  Engine& e;
};

constexpr LifecycleState kStarting[] = {LifecycleState::kInitializing, LifecycleState::kReady,
                                        LifecycleState::kRunning};
constexpr LifecycleState kStopping[] = {LifecycleState::kShuttingDown, LifecycleState::kStopped};

// Runs the transitions into `states` in turn, stopping after the first whose hook failed. Returns
// that failure, or null.
qo::py::Task<py::object> WatchedTransitions(Engine& e, std::span<const LifecycleState> states) {
  Watch watch(e);
  for (LifecycleState state : states) {
    co_await qo::mod::core::Transition(e.lifecycle, state);
    if (e.failure) break;
  }
  co_return watch.Take();
}

qo::py::Task<void> Start(py::object self) {
  Engine& e = qo::py::Self<Engine>(self);
  qo::py::LogInfo(e.logger, "engine_starting", py::arg("app_name") = e.config.attr("app_name"),
                        py::arg("environment") = ValueOf(e.config.attr("environment")));
  RegisterNewModules(e);
  py::object registering = e.plugins.attr("register_all")(e.container);
  co_await qo::py::Await(registering);
  // The runtimes are built on first use: an option key nothing reads, or a value their builders
  // refuse, stops the start here rather than a first request later (modules and plugins have
  // registered the backends they bring).
  qo::mod::core::container_memory::CheckConfiguredOptions(e.container);
  e.collector = e.container.attr("observability_collector")();
  py::object failure = co_await WatchedTransitions(e, kStarting);
  if (failure) {
    // A start whose lifecycle handler failed does not leave the engine reporting that it runs.
    co_await qo::mod::core::Transition(e.lifecycle, LifecycleState::kError);
    qo::py::ThrowException(failure);
  }
  qo::py::LogInfo(e.logger, "engine_started");
}

// Shuts the collector's exporters. Its shutdown logs and skips an exporter's failure; anything it
// still raises is the caller's to decide on.
void ShutCollector(Engine& e) {
  if (!e.collector.is_none()) e.collector.attr("shutdown")();
}

qo::py::Task<void> Stop(py::object self) {
  Engine& e = qo::py::Self<Engine>(self);
  qo::py::LogInfo(e.logger, "engine_stopping");
  py::object failure;
  try {
    failure = co_await WatchedTransitions(e, kStopping);
  } catch (...) {
    // A cancelled stop must not cost the exporters their last batch either: the collector is shut
    // in every path, then the error goes on.
    std::exception_ptr first = ::qo::py::CurrentError();
    try {
      ShutCollector(e);
    } catch (py::error_already_set& ignored) {
      ignored.discard_as_unraisable("shutting the telemetry collector while the engine's stop failed");
    }
    std::rethrow_exception(first);
  }
  if (failure) {
    // A failing stop handler: the exporters still get their last batch, then the handler's error.
    try {
      ShutCollector(e);
    } catch (py::error_already_set& ignored) {
      ignored.discard_as_unraisable("shutting the telemetry collector while the engine's stop failed");
    }
    co_await qo::mod::core::Transition(e.lifecycle, LifecycleState::kError);
    qo::py::ThrowException(failure);
  }
  ShutCollector(e);
  qo::py::LogInfo(e.logger, "engine_stopped");
}

qo::py::Task<py::object> Run(py::object self, py::object data, py::object capability) {
  py::object id = qo::py::Imported(ImportName::kGenerateRequestId)();
  py::dict hints;
  hints["type"] = capability;
  py::dict metadata;
  metadata["capability_hints"] = hints;
  py::dict kwargs;
  kwargs["id"] = id;
  kwargs["data"] = data;
  kwargs["metadata"] = metadata;
  py::object request = qo::py::Imported(ImportName::kRequest)(**kwargs);
  py::object pipeline = Pipeline(self);
  py::object executing = pipeline.attr("execute")(request);
  py::object response = co_await qo::py::Await(executing);
  co_return response;
}

qo::py::Task<py::object> Enter(py::object self) {
  py::object starting = self.attr("start")();
  co_await qo::py::Await(starting);
  co_return self;
}

qo::py::Task<void> Exit(py::object self) {
  py::object stopping = self.attr("stop")();
  co_await qo::py::Await(stopping);
}

}  // namespace
}  // namespace qo::mod::core::engine

namespace qo::modules {

void BindCoreEngine(py::module_& m) {
  namespace core_engine = qo::mod::core::engine;
  using E = core_engine::Engine;
  m.doc() = "The Engine: configuration, service container, lifecycle and request running in one object.";
  // The collaborators the engine names, loaded with the module.
  for (const char* name : {"quarlo.capabilities.registry", "quarlo.config", "quarlo.core.container",
                           "quarlo.core.lifecycle", "quarlo.core.module", "quarlo.core.plugins", "quarlo.core.types",
                           "quarlo.events", "quarlo.logging"}) {
    qo::py::LoadModule(name);
  }

  py::class_<E> cls(m, "Engine", py::dynamic_attr(),
                    qo::py::GcMembers<E, &E::config, &E::container, &E::modules, &E::plugins, &E::logger, &E::events,
                                      &E::lifecycle, &E::capabilities, &E::pipeline, &E::collector, &E::registered,
                                      &E::failure>(),
                    "The application's entry point: built from a Config, a configuration file or the environment,\n"
                    "it fills its own service container, drives the lifecycle with `start` and `stop` (or\n"
                    "`async with`) and answers capability requests with `run`.\n\n"
                    "`Engine(config_path=...)` reads that YAML or JSON file through `ConfigLoader`: a path at\n"
                    "which nothing exists, or a file it does not read (another suffix), is refused with\n"
                    "`ConfigValidationError`; None or \"\" means no file (the defaults and QUARLO_ variables).\n\n"
                    "Runtimes (memory, knowledge, agents, tools...) are built by `container` on first use.");
  cls.def(
      "__init__",
      [](py::detail::value_and_holder& v_h, py::object config, py::object config_path, py::object memory) {
        // The instance owns its state only once construction has succeeded: a failed construction
        // frees everything it built (pybind11 never deletes a value whose holder it did not make).
        auto state = std::make_unique<E>();
        core_engine::Init(py::handle(reinterpret_cast<PyObject*>(v_h.inst)), *state, std::move(config), std::move(config_path),
                std::move(memory));
        v_h.value_ptr() = state.release();
      },
      py::detail::is_new_style_constructor(), py::arg("config") = py::none(), py::arg("config_path") = py::none(),
      py::arg("memory") = py::none(),
      "`config` is used as given; otherwise the configuration is loaded from `config_path` (a YAML or\n"
      "JSON file that must exist; None or \"\" for none) with QUARLO_ environment overrides. `memory`, a\n"
      "MemoryBackend instance, replaces the backend the container would build from the memory section.");
  cls.def("_setup_lifecycle_hooks", [](py::handle self) { core_engine::SetupLifecycleHooks(self, qo::py::Self<E>(self)); },
          "Registers the transition hook on every lifecycle state (called once by the constructor).");
  qo::py::DefAsync(cls, "_transition_hook", &core_engine::TransitionHook, "self, old, new",
                   "Logs \"lifecycle_transition\" and emits \"lifecycle.<new state>\" with old_state and new_state.");

  struct Prop {
    const char* name;
    py::object E::*member;
    const char* doc;
  };
  static const Prop kProps[] = {
      {"config", &E::config, "The configuration the engine was built with."},
      {"container", &E::container, "The engine's own service container."},
      {"modules", &E::modules, "The module manager; its modules are registered by `start`."},
      {"plugins", &E::plugins, "The plugin manager; its plugins are registered by `start`."},
      {"lifecycle", &E::lifecycle, "The lifecycle manager."},
      {"logger", &E::logger, "The container's logger."},
      {"events", &E::events, "The container's event emitter, on which lifecycle events are emitted."},
      {"capabilities", &E::capabilities, "The capability registry that `run` answers from."},
      {"collector", &E::collector, "The telemetry collector taken by `start` (None before the first start)."},
  };
  for (const Prop& prop : kProps) {
    auto member = prop.member;
    cls.def_property_readonly(
        prop.name, [member](py::handle self) { return qo::py::Self<E>(self).*member; }, prop.doc);
  }
  cls.def_property_readonly(
      "is_running", [](py::handle self) { return qo::py::Self<E>(self).lifecycle.attr("is_running"); },
      "True exactly while the lifecycle state is running.");
  cls.def_property_readonly(
      "pipeline", [](py::handle self) { return core_engine::Pipeline(self); },
      "The request pipeline over `capabilities`, built on first access and kept.");
  qo::py::DefAsync(cls, "run", &core_engine::Run, "self, data, capability='chat'",
                   "Runs one request for the capability type `capability` with `data` through the request\n"
                   "pipeline and returns its Response (failures come back as a response carrying `error`).");
  qo::py::DefAsync(cls, "__aenter__", &core_engine::Enter, "self", "Starts the engine and returns it.");
  py::cpp_function exit_impl([](py::object self, py::args) { return core_engine::Exit(std::move(self)); });
  qo::py::DefAsync(cls, "__aexit__", exit_impl, "self, *exc_info",
                   "Stops the engine; an exception of the body is not suppressed.");
  cls.def(
      "register_module", [](py::handle self, py::object module) { qo::py::Self<E>(self).modules.attr("register")(module); },
      py::arg("module"), "Hands `module` to the module manager; it is registered at the next `start`.");
  cls.def(
      "load_plugin",
      [](py::handle self, py::object plugin, py::object config) {
        qo::py::Self<E>(self).plugins.attr("load")(plugin, config);
      },
      py::arg("plugin"), py::arg("config") = py::none(),
      "Hands `plugin` and its configuration to the plugin manager; it is applied at the next `start`.");
  qo::py::DefAsync(cls, "start", &core_engine::Start, "self",
                   "Registers the modules (each module once per engine), then the plugins, and checks every\n"
                   "option the runtimes will read before any is built: a key nothing reads in memory.options,\n"
                   "knowledge.options, prediction.options, the swarm section or the \"otel\" exporter's options,\n"
                   "and a number a runtime cannot use (NaN for a time, a count that is no count,\n"
                   "observability.metrics_interval below 1 with OTLP export on), raise ConfigValidationError\n"
                   "naming the key and what is read or taken there; the values the builders refuse in their own\n"
                   "words (a prediction store, a swarm strategy) are refused as they would be. The maps that are\n"
                   "the application's own are not checked: swarm.metadata, exporter entries other than \"otel\",\n"
                   "and the options of a memory backend whose constructor takes **kwargs. It then takes the\n"
                   "telemetry collector and moves the lifecycle through initializing and ready to running,\n"
                   "logging each step. When a lifecycle handler raises, the later transitions do not run, the\n"
                   "lifecycle enters error and that exception propagates.");
  qo::py::DefAsync(cls, "stop", &core_engine::Stop, "self",
                   "Moves the lifecycle through shutting_down to stopped and shuts the telemetry collector's\n"
                   "exporters. When a lifecycle handler raises (or the stop is cancelled), the exporters are\n"
                   "shut all the same, a failed handler leaves the lifecycle in error, and the exception\n"
                   "propagates.");
  m.attr("__all__") = py::list(py::make_tuple("Engine"));
}

}  // namespace qo::modules
