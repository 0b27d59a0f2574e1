// The nine distribution strategies as C++: the seven scoring strategies rank candidates by one number
// through Pick; round robin rotates per set of candidate ids; random draws uniformly from an
// injectable generator.
//
// Concurrency: event loop thread, GIL held. `select` never suspends.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::swarm::distribution {
namespace py = pybind11;

enum class DistKind { kCapability, kCost, kPriority, kLatency, kLoad, kAvailability, kConfidence, kRoundRobin, kRandom };

// The element of `candidates` with the smallest key (sign * score, organization_id), sign -1 when
// `largest`; the first of equal keys. `score` gives one float per candidate. Raises ValueError for an
// empty list.
py::object Pick(py::handle candidates, const std::function<double(py::handle)>& score, bool largest);

// The load strategy's score: current_load / max(max_concurrent, 1).
double LoadRatio(py::handle org);

// Binds the strategy class of `kind` into `m` as `class_name`.
void BindDistributionStrategy(py::module_& m, DistKind kind, const char* class_name);

}  // namespace qo::mod::swarm::distribution
