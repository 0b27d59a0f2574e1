// The service container (module quarlo.core.container), so far the part that package discovery
// uses: Container with `register` and the `_custom_services` it fills. Service resolution, scopes
// and the declarative providers come with the rest of the container.
//
// The container's dicts are instance attributes (`_custom_services`, `_factories`), so Python's
// collector sees services that refer back to their container.
//
// Concurrency: event loop thread, GIL held; no locking.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::core {
namespace py = pybind11;

// The C++ side of a Container instance.
struct Container {};

// container.register(service_type, implementation, lifetime).
void RegisterService(py::handle container, py::handle service_type, py::handle implementation, py::handle lifetime);

}  // namespace qo::mod::core
