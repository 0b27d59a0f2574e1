// The generic name registry (module quarlo.core.registry): Registry, a map from unique names to
// items kept in insertion order, and RegistryError, raised by `get` for a name that is not there.
//
// The registries of providers, tools, speech providers, memory backends, plugins and agents derive
// from Registry. Registry stays a plain Python class (users and the packages subclass it with their
// own __init__); its one dict of items lives in the bridge's typed-state slot (bridge/typed_state.hpp),
// not in the instance __dict__. `_items` is a read-only property giving that dict itself, which
// derived registries read and write directly. The state takes part in GC, so items that refer back
// to their registry are collected.
//
// A subclass whose __init__ skips Registry.__init__ has no items: every operation raises TypeError
// naming the class ("... is not initialised (its __init__ was not called)").
//
// Concurrency: needs the GIL; no locking (the event loop thread owns every registry).
#pragma once

#include <string>

#include "bridge/bridge.hpp"

namespace qo::mod::core {
namespace py = pybind11;

py::handle RegistryErrorClass();  // quarlo.core.registry.RegistryError

// Gives `self` the state of a new registry: an empty dict of items. Bound constructors of C++
// registries deriving from Registry call this first (or Registry.__init__).
void InitRegistry(py::handle self);

// The registry's dict of items (the object `_items` gives); TypeError when `self` is not an
// initialised Registry.
py::dict RegistryItems(py::handle self);

// The item stored under `name`, or a null object when the name is not registered (no exception:
// derived registries use this to raise their own not-found error).
py::object RegistryFind(py::handle self, py::handle name);

// Registry.get: the item, or RegistryError "'<name>' is not registered".
py::object RegistryGet(py::handle self, py::handle name);

[[noreturn]] void RaiseRegistryError(const std::string& message);

}  // namespace qo::mod::core
