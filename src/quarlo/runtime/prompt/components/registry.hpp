// The prompt component registry of quarlo.runtime.prompt.components.registry: components by name in
// registration order, listed by ascending priority.
//
// Concurrency: event loop thread, GIL held; no locks (the registry is changed at set-up time).
#pragma once

#include <vector>

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::prompt::components::registry {
namespace py = pybind11;

struct Registry {
  py::dict components;  // name -> component, in first-registration order
};

// Every registered component, by ascending priority (stable).
std::vector<py::object> All(const Registry& registry);

// The components of All whose capability_filter is None or holds `capability`.
std::vector<py::object> ForCapability(const Registry& registry, py::handle capability);

// The registry behind `obj` when it is exactly a PromptComponentRegistry, else null.
const Registry* AsRegistry(py::handle obj);

}  // namespace qo::mod::runtime::prompt::components::registry
