// The service container (module quarlo.core.container): the typed service registry. Services are
// registered by type under the type's short name (`__name__`) with a lifetime ("singleton",
// "scoped" or "transient"; any other is refused) and resolved with their constructor parameters
// injected by declared type, read through inspect.signature once per class (the description goes
// with its class).
//
// The container's state is typed C++ state: the three registration tables, the root scope, the
// provider tree and the memory-backend flag, read by Python code through the properties
// `_custom_services`, `_aliases`, `_factories`, `_root_scope`, `_providers` (read-only: the very
// objects, which callers may change in place) and `_memory_backend_resolved` (read-write). The
// class's GC slots visit them, so Python's collector sees services that refer back to their
// container.
//
// Concurrency: event loop thread, GIL held; no locking. A singleton is built synchronously on the
// thread that first asks for it.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::core {
namespace py = pybind11;

// The C++ side of a Container instance (of the class or a Python subclass). The Python objects are
// null before __init__ has run and once the collector has cleared a cycle through the container.
struct Container {
  py::dict custom_services;  // `_custom_services`: key -> {"service_type", "implementation", "lifetime", "instance"}
  py::dict aliases;          // `_aliases`: alias name -> key
  py::dict factories;        // `_factories`: key -> {"factory", "lifetime", "cache"}
  py::object root_scope;     // `_root_scope`: the Scope "app", parent of every scope create_scope makes
  py::object providers;      // `_providers`: the root provider group of the tree
  bool memory_backend_resolved = false;  // `_memory_backend_resolved`: the backend builder has run
};

// The state of `obj` when it is a Container (or an instance of a subclass) whose __init__ has run,
// else null with no error set: the builders also serve stand-ins that only have a container's
// surface.
Container* ContainerState(py::handle obj);

// A Python object of the state, read as the property `name`: AttributeError while the container has
// none (before __init__, or once the collector has cleared it).
py::object ContainerMember(py::handle container, py::object Container::*member, const char* name);

// `_memory_backend_resolved` of a container, or the attribute of that name of a stand-in (false
// when it has none).
bool MemoryBackendResolved(py::handle container);
// Sets it (the stand-in's attribute for a stand-in).
void SetMemoryBackendResolved(py::handle container, bool resolved);

// `_root_scope` of a container (AttributeError once cleared).
py::object RootScope(py::handle container);

// container.register(service_type, implementation, lifetime): the late memory-backend check, the
// duplicate check, then the record.
void RegisterService(py::handle container, py::handle service_type, py::handle implementation, py::handle lifetime);

}  // namespace qo::mod::core
