// Application modules (module quarlo.core.module): the abstract Module and the ModuleManager, which
// stores modules by name and registers or configures them in dependency order.
//
// Module is an abc.ABCMeta class; modules are Python objects (instances of its subclasses); the manager calls their `name`, `dependencies`,
// `register` and `configure` through Python, so Python and C++ subclasses behave alike. The store is
// typed C++ state (an insertion-ordered dict), read through the read-only property `_modules`; the
// class's GC slots visit it, so Python's collector sees modules that refer back to their manager.
//
// Concurrency: plain synchronous calls on the caller's thread, GIL held; no locking.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::core {
namespace py = pybind11;

// The C++ side of a ModuleManager instance.
struct ModuleManager {
  py::dict modules;  // `_modules`: name -> module, in order of first registration
};

// ModuleManager.register_all(container), for the engine's start.
void RegisterAllModules(py::handle manager, py::handle container);

}  // namespace qo::mod::core
