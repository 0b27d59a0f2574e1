// The engine's life cycle (module quarlo.core.lifecycle): LifecycleState and LifecycleManager.
//
// The manager holds the current state and, per state, the hooks to run on entering it. start()
// enters initializing, ready and running; stop() enters shutting down and stopped. A hook is a plain
// or async callable taking (old_state, new_state); a hook's error is discarded, cancellation and
// exit requests pass through. The hook lists are typed C++ state, read through the read-only
// property `_hooks` (the very dict of lists), and the class's GC slots visit them, so Python's
// collector sees hooks that refer back to their manager.
//
// Concurrency: event loop thread, GIL held; no locking. start() and stop() awaited together
// interleave at every awaited hook.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::core {
namespace py = pybind11;

enum class LifecycleState { kCreated, kInitializing, kReady, kRunning, kShuttingDown, kStopped, kError };

struct LifecycleManager {
  LifecycleState state = LifecycleState::kCreated;
  py::dict hooks;  // `_hooks`: state -> the hooks run on entering it, in registration order
};

// One transition of the manager `self` into `new_state`, running that state's hooks.
qo::py::Task<void> Transition(py::object self, LifecycleState new_state);
qo::py::Task<void> Start(py::object self);
qo::py::Task<void> Stop(py::object self);

}  // namespace qo::mod::core

QO_PY_ENUM(qo::mod::core::LifecycleState);
