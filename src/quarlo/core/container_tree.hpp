// The provider tree of the service container (module quarlo.core.container): the imports the module
// performs at load, the lazy swarm coordinator, the declarative groups `_Tool`, `_Agent`, `_Swarm`,
// `_MemoryPipelines`, `_Memory` and the root `_Providers`, and the container's provider surface
// (attribute access by name and by old flat name, `override`, `override_providers`, wiring,
// `use_memory_backend` and the builders installed at construction).
//
// The groups wrap the module's factory functions by name: a factory is looked up in the module when
// its provider first builds, so factories defined later in the module (or not at all yet) are
// reached the same way. A factory registered as direct is then called in C++ with the provider's
// inputs, skipping its Python signature shim.
//
// Concurrency: event loop thread, GIL held; no locks. Products are built synchronously on the
// thread that first asks for them.
#pragma once

#include "bridge/bridge.hpp"
#include "quarlo/core/container.hpp"

namespace qo::mod::core {
namespace py = pybind11;

// A factory of the module that the tree calls without Python in between: it takes the positional
// and keyword inputs a provider passes (a tuple and a dict, either may be null) and returns its
// product, or a null object when they do not fit its parameters (a key it does not take, one it
// needs missing), so that the module function is called instead and reports the misfit itself.
using DirectFactory = py::object (*)(PyObject* args, PyObject* kwargs);

// Registers `direct` for the module function `function` (kept for the process): while the module
// attribute that the tree looks up still holds `function`, the provider calls `direct` instead (a
// test or an application that replaces the attribute gets its own function called).
void RegisterDirectFactory(py::handle function, DirectFactory direct);

// The load-time imports, in their fixed order.
void BindContainerImports(py::module_& m);

// `_LazyCoordinator` and the provider groups, in their fixed order.
void BindContainerTree(py::module_& m);

// The provider surface of the class `Container`.
void BindContainerSurface(py::module_& m, py::class_<Container>& cls);

// The module's factory functions: runtimes, organization and swarm managers, swarm coordinator and
// the swarm participant executor.
namespace factories {
void Bind(py::module_& m, py::class_<Container>& cls);
}  // namespace factories

// Construction of the tree for a new container: `_providers`, the builders installed over four
// providers (`_memory_backend_resolved` set false before the last), then the dependency check.
// REQUIRES: the registry fields of `state`, the C++ side of `container` being constructed, are set.
void InitContainerTree(py::handle container, Container& state);

}  // namespace qo::mod::core
