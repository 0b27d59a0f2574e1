// quarlo.foundation.lifecycle.component: the abstract base of long-lived foundation components.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::mod::foundation::lifecycle::component {
namespace py = pybind11;
namespace {

// Defines the lifecycle states and the abstract base class for long-lived components. The state
// lives in the instance attribute `_state`: the base `__init__` sets it, `transition_to` replaces
// it through this coroutine, and the `state` property reads it. The hooks and `health_check` are
// only declared, so a concrete component supplies them and itself pairs running a hook with the
// matching transition.
qo::py::Task<py::object> TransitionTo(py::object self, py::object new_state) {
  self.attr("_state") = new_state;
  co_return py::none();
}

}  // namespace
}  // namespace qo::mod::foundation::lifecycle::component

namespace qo::modules {

void BindFoundationLifecycleComponent(py::module_& m) {
  // Loads the module that defines `HealthReport`, the type `health_check` is declared to return.
  qo::py::ImportModule("quarlo.foundation.health.report");
  py::object states = qo::py::MakeEnumClass(
      m, "FoundationComponentState",
      {{"CREATED", "created"}, {"INITIALIZING", "initializing"}, {"READY", "ready"}, {"RUNNING", "running"},
       {"STOPPING", "stopping"}, {"STOPPED", "stopped"}, {"ERROR", "error"}, {"DISPOSING", "disposing"},
       {"DISPOSED", "disposed"}},
      qo::py::EnumKind::kStr, "Lifecycle state of a foundation component.");
  // Looked up once and captured by `__init__`, so new components start with this same enum member.
  py::object created = states.attr("CREATED");

  py::object cls = qo::py::MakeAbstractClass(
      m, "FoundationComponent",
      "Abstract base of a long-lived component: a lifecycle state changed only through transition_to, four "
      "lifecycle hooks and a health check. The base never calls the hooks itself.");
  // A subclass with its own `__init__` has to call this one. Otherwise `_state` does not exist,
  // and reading `state` raises `AttributeError` until the first `transition_to`.
  qo::py::DefMethod(cls, "__init__", [created](py::handle self) { self.attr("_state") = created; });
  // Read from the runtime type at each access, so a subclass `Indexer` answers `Indexer` without
  // defining anything, and two instances of one class share a name.
  qo::py::DefPlainProperty(
      cls, "name", py::cpp_function([](py::handle self) { return py::type::handle_of(self).attr("__name__"); }),
      "The bare name of the component's concrete class.");
  qo::py::DefPlainProperty(cls, "state", py::cpp_function([](py::handle self) { return self.attr("_state"); }),
                           "The current FoundationComponentState.");
  // The new state is stored without awaiting anything, and neither a hook nor a check of the
  // current state is run, so the order of states is up to the component.
  qo::py::DefAsync(cls, "transition_to",
                   [](py::object self, py::object new_state) {
                     return ::qo::mod::foundation::lifecycle::component::TransitionTo(std::move(self), std::move(new_state));
                   },
                   "self, new_state: FoundationComponentState",
                   "Stores `new_state` as the current state; accepts every target from every state.");
  // All four are abstract, so a component with nothing to do at some stage still has to define
  // that hook.
  for (const char* hook : {"on_initialize", "on_start", "on_stop", "on_dispose"}) {
    qo::py::AbstractAsyncMethod(cls, hook, "self", "A lifecycle hook; the component decides when it runs.");
  }
  qo::py::AbstractAsyncMethod(cls, "health_check", "self", "Returns the component's HealthReport.");
  qo::py::FinishAbstractClass(cls);
  m.attr("__all__") = py::list(py::make_tuple("FoundationComponentState", "FoundationComponent"));
}

}  // namespace qo::modules
