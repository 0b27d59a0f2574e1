// The swarm policy manager's store as the swarm manager's gate reaches it from C++: when the gate's
// policy manager is exactly an InMemoryPolicyManager (no subclass that could override evaluate), it
// evaluates the rules here without a Python call.
//
// Concurrency: event loop thread, GIL held. Evaluation never suspends.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::swarm::policy {
namespace py = pybind11;

struct PolicyStore;

// The store of `obj` when obj's type is exactly InMemoryPolicyManager; null otherwise.
PolicyStore* AsExactPolicyManager(py::handle obj);

// evaluate(rule_type, context, tenant=tenant): the first enabled rule of the type, by priority and
// then insertion order, whose condition holds decides ("deny" refuses); none holding allows.
bool EvaluatePolicy(PolicyStore& store, py::handle rule_type, py::handle context, py::handle tenant);

}  // namespace qo::mod::swarm::policy
