// The organization's in-memory agent directory as C++: the delegation engine and the manager facade
// call it directly when they hold the built-in InMemoryAgentRegistry (no coroutine per call), and
// through its Python methods otherwise.
//
// Concurrency: event loop thread, GIL held. No operation suspends, so a Get followed by an Update
// with nothing awaited between them is one indivisible step on the loop.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::organization::registry {
namespace py = pybind11;

struct Registry {
  py::dict buckets;  // namespace -> {agent id -> the caller's descriptor}, in creation / insertion order
};

// The registry behind `obj` when it is exactly the built-in InMemoryAgentRegistry, else null.
Registry* ExactRegistry(py::handle obj);

// The descriptor filed under `agent_id` in the tenant's namespace, or None. Raises the tenant's
// TypeError / ValueError.
py::object Get(Registry& self, py::handle agent_id, py::handle tenant);

// Sets the AgentDescriptor fields named by the keys of `updates` on the stored descriptor; other keys
// are skipped; an unknown id does nothing.
void Update(Registry& self, py::handle agent_id, py::handle updates, py::handle tenant);

// The listed descriptors of the namespace, filtered by domain and status text when given.
py::list All(Registry& self, py::handle domain, py::handle status, py::handle tenant);

// The listing rule: false only when metadata["routable"] is the boolean False.
bool Listed(py::handle descriptor);

}  // namespace qo::mod::organization::registry
