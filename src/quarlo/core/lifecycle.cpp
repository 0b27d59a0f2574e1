// quarlo.core.lifecycle: lifecycle states and the lifecycle manager.
#include "quarlo/core/lifecycle.hpp"

namespace qo::mod::core::lifecycle {
namespace py = pybind11;
using namespace ::qo::mod::core;
namespace {

constexpr LifecycleState kAllStates[] = {
    LifecycleState::kCreated, LifecycleState::kInitializing, LifecycleState::kReady, LifecycleState::kRunning,
    LifecycleState::kShuttingDown, LifecycleState::kStopped, LifecycleState::kError};

}  // namespace
}  // namespace qo::mod::core::lifecycle

namespace qo::mod::core {

qo::py::Task<void> Transition(py::object self, LifecycleState new_state) {
  auto& manager = self.cast<LifecycleManager&>();
  py::object old_member = qo::py::ToPython(manager.state);
  py::object new_member = qo::py::ToPython(new_state);
  // The state changes before any hook runs, so hooks already see it.
  manager.state = new_state;
  // A copy: hooks added to this state while its hooks run wait for its next entry.
  if (!manager.hooks) co_return;  // cleared by the collector
  py::list hooks = qo::py::ListCopy(manager.hooks[new_member]);
  for (py::handle hook : hooks) {
    try {
      co_await qo::py::CallMaybeAsync(hook, old_member, new_member);
    } catch (...) {
      qo::py::RethrowUnlessOrdinary();
    }
  }
}

qo::py::Task<void> Start(py::object self) {
  co_await Transition(self, LifecycleState::kInitializing);
  co_await Transition(self, LifecycleState::kReady);
  co_await Transition(self, LifecycleState::kRunning);
}

qo::py::Task<void> Stop(py::object self) {
  co_await Transition(self, LifecycleState::kShuttingDown);
  co_await Transition(self, LifecycleState::kStopped);
}

}  // namespace qo::mod::core

namespace qo::modules {

void BindCoreLifecycle(py::module_& m) {
  using qo::mod::core::LifecycleManager;
  using qo::mod::core::LifecycleState;
  m.doc() = "The engine's life cycle: its states and the manager that runs hooks on every transition.";

  qo::py::Enum<LifecycleState>(m, "LifecycleState",
                               {{LifecycleState::kCreated, "CREATED", "created"},
                                {LifecycleState::kInitializing, "INITIALIZING", "initializing"},
                                {LifecycleState::kReady, "READY", "ready"},
                                {LifecycleState::kRunning, "RUNNING", "running"},
                                {LifecycleState::kShuttingDown, "SHUTTING_DOWN", "shutting_down"},
                                {LifecycleState::kStopped, "STOPPED", "stopped"},
                                {LifecycleState::kError, "ERROR", "error"}},
                               qo::py::EnumKind::kPlain, "The states of the engine's life cycle.");

  py::class_<LifecycleManager> cls(
      m, "LifecycleManager", py::dynamic_attr(),
      "Holds the engine's state and runs the hooks registered for a state each time it is entered.\n\n"
      "A hook is a plain or async callable taking (old_state, new_state). A hook that fails is\n"
      "passed over; cancellation ends the transition.",
      qo::py::GcMembers<LifecycleManager, &LifecycleManager::hooks>());
  cls.def(
      "__init__",
      [](py::detail::value_and_holder& v_h) {
        py::dict hooks;
        for (LifecycleState state : ::qo::mod::core::lifecycle::kAllStates) hooks[qo::py::ToPython(state)] = py::list();
        v_h.value_ptr() = new LifecycleManager{LifecycleState::kCreated, hooks};
      },
      py::detail::is_new_style_constructor());
  cls.def_property_readonly(
      "_hooks",
      [](const LifecycleManager& self) -> py::dict {
        if (!self.hooks) qo::py::RaiseBuiltin(PyExc_AttributeError, "'LifecycleManager' object has no attribute '_hooks'");
        return self.hooks;
      },
      "The hooks per state: state -> list of hooks, run in this order on entering the state.");
  cls.def_property_readonly(
      "state", [](const LifecycleManager& self) { return self.state; }, "The current state.");
  cls.def_property(
      "_state", [](const LifecycleManager& self) { return self.state; },
      [](LifecycleManager& self, LifecycleState state) { self.state = state; });
  cls.def_property_readonly(
      "is_running", [](const LifecycleManager& self) { return self.state == LifecycleState::kRunning; },
      "True exactly when the current state is RUNNING.");
  cls.def(
      "on",
      [](py::handle self, py::object state, py::object hook) {
        // A plain lookup: a value that is not a state fails with KeyError and registers nothing.
        const py::dict& table = qo::py::Self<LifecycleManager>(self).hooks;
        if (!table) qo::py::RaiseBuiltin(PyExc_AttributeError, "'LifecycleManager' object has no attribute '_hooks'");
        py::object hooks = table[state];
        if (PyList_Append(hooks.ptr(), hook.ptr()) < 0) throw py::error_already_set();
      },
      py::arg("state"), py::arg("hook"), "Adds `hook` to the hooks run on entering `state`.");
  qo::py::DefAsync(cls, "start", &qo::mod::core::Start, "self",
                   "Enters INITIALIZING, READY and RUNNING in turn, running each state's hooks.");
  qo::py::DefAsync(cls, "stop", &qo::mod::core::Stop, "self",
                   "Enters SHUTTING_DOWN and STOPPED in turn, running each state's hooks.");
  qo::py::DefAsync(cls, "_transition", &qo::mod::core::Transition, "self, new_state",
                   "Enters `new_state` and runs its hooks.");
  m.attr("__all__") = py::list(py::make_tuple("LifecycleState", "LifecycleManager"));
}

}  // namespace qo::modules
