// The service container (module quarlo.core.container): the typed service registry. Services are
// registered by type under the type's short name (`__name__`) with a lifetime ("singleton",
// "scoped" or "transient"; any other is refused) and resolved with their constructor parameters
// injected by declared type, read through inspect.signature once per class (the description goes
// with its class).
//
// The container's tables are instance attributes (`_custom_services`, `_aliases`, `_factories`,
// `_root_scope`), so Python's collector sees services that refer back to their container.
//
// Concurrency: event loop thread, GIL held; no locking. A singleton is built synchronously on the
// thread that first asks for it.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::core {
namespace py = pybind11;

// The C++ side of a Container instance.
struct Container {};

// container.register(service_type, implementation, lifetime): the late memory-backend check, the
// duplicate check, then the record.
void RegisterService(py::handle container, py::handle service_type, py::handle implementation, py::handle lifetime);

}  // namespace qo::mod::core
