// The generic name registry (module quarlo.core.registry): Registry, a map from unique names to
// items kept in insertion order, and RegistryError, raised by `get` for a name that is not there.
//
// The registries of providers, tools, speech providers, memory backends, plugins and agents derive
// from Registry. A registry's state is its instance attribute `_items` (a dict), which derived
// registries read and write directly; keeping it in the instance __dict__ lets Python's collector
// see items that refer back to their registry.
//
// Concurrency: needs the GIL; no locking (the event loop thread owns every registry).
#pragma once

#include <string>

#include "bridge/bridge.hpp"

namespace qo::core {
namespace py = pybind11;

// The C++ side of a Registry instance. Its state lives in the Python object (see above).
struct Registry {
  virtual ~Registry() = default;
};

py::handle RegistryClass();       // quarlo.core.registry.Registry
py::handle RegistryErrorClass();  // quarlo.core.registry.RegistryError

// Gives `self` the state of a new registry: an empty `_items`. Bound constructors of C++ registries
// deriving from Registry call this first.
void InitRegistry(py::handle self);

// self._items.
py::dict RegistryItems(py::handle self);

// The item stored under `name`, or a null object when the name is not registered (no exception:
// derived registries use this to raise their own not-found error).
py::object RegistryFind(py::handle self, py::handle name);

// Registry.get: the item, or RegistryError "'<name>' is not registered".
py::object RegistryGet(py::handle self, py::handle name);

[[noreturn]] void RaiseRegistryError(const std::string& message);

}  // namespace qo::core
