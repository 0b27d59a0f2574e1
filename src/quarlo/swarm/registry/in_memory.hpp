// What other swarm modules use of the built-in organization registry from C++: its lookup, without a
// coroutine per call when the registry in hand is exactly the built-in class.
//
// Concurrency: event loop thread, GIL held. Never suspends.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::swarm::registry {
namespace py = pybind11;

// When `registry` is exactly an InMemoryAgentOrganizationRegistry (no subclass), sets `*found` to the
// descriptor filed under `organization_id` in the tenant's namespace (None when there is none) and
// returns true. Returns false for any other object, which callers then ask through its `get`.
// Raises resolve_tenant's TypeError / ValueError.
bool LookupBuiltin(py::handle registry, py::handle organization_id, py::handle tenant, py::object* found);

// The same with the tenant's namespace already resolved (resolve_tenant's result): for a caller that
// resolved it for its own state in the same step.
bool LookupBuiltinIn(py::handle registry, py::handle organization_id, py::handle ns, py::object* found);

}  // namespace qo::mod::swarm::registry
