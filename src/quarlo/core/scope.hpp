// Scopes (module quarlo.core.scope): a named cache of service instances keyed by service type,
// chained to an optional parent; a lookup that misses goes on up the chain.
//
// A scope's name, parent and cache are typed C++ state, read through the properties `name`
// (read-write: the public label), `_parent` and `_cache` (read-only: the very objects; the cache is
// changed in place). The class's GC slots visit them, so Python's collector sees instances that
// refer back to their scope.
//
// Concurrency: synchronous, on the caller's thread with the GIL held; no locking.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::core {
namespace py = pybind11;

// The C++ side of a Scope instance.
struct Scope {
  py::object name;    // `name`
  py::object parent;  // `_parent`: the enclosing scope, or None
  py::dict cache;     // `_cache`: service type -> instance
};

py::handle ScopeClass();  // quarlo.core.scope.Scope

// Scope(name, parent).
py::object MakeScope(py::handle name, py::handle parent);

// scope.resolve(service_type, required), through Python so that subclasses are honoured.
py::object ResolveInScope(py::handle scope, py::handle service_type, bool required = false);

}  // namespace qo::mod::core
