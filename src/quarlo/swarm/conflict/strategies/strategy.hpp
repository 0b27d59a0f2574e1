// The conflict strategies in C++: the shared resolution helpers (resolution, descriptors, winner_by)
// and the seven built-in strategies.
//
// Concurrency: event loop thread, GIL held. Stateless. The voting, policy and mediation strategies
// await one outside call each; the others never suspend.
#pragma once

#include <functional>
#include <utility>

#include "bridge/bridge.hpp"

namespace qo::mod::swarm::conflict_strategies {
namespace py = pybind11;

// In the order of ConflictStrategyType.
enum class ConflictKind { kPriority, kCapability, kHuman, kPolicy, kConfidence, kVoting, kMediation };

// resolution(): a new ConflictResolution with a fresh id, the conflict's id, the ConflictStrategyType
// member of `strategy` (ValueError outside the enumeration), `text` and `metadata` (held as given).
py::object Resolution(py::handle conflict, py::handle strategy, py::handle text, py::dict metadata);

// descriptors(): the context's "org_a" and "org_b"; ConflictResolutionError when either is None.
std::pair<py::object, py::object> Descriptors(py::handle conflict, py::handle context);

// winner_by(): the organization_id of the party with the smaller (sign * score, organization_id).
py::object WinnerBy(py::handle conflict, py::handle context, const std::function<py::object(py::handle)>& score,
                    bool largest);

void BindConflictStrategy(py::module_& m, ConflictKind kind, const char* class_name);

}  // namespace qo::mod::swarm::conflict_strategies
