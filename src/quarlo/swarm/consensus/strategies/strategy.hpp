// The seven built-in consensus strategies as C++: each decides a proposal from its ballots in one step,
// without suspending, and the engine calls them directly when it holds the built-in instance.
//
// Concurrency: event loop thread, GIL held. Stateless.
#pragma once

#include <utility>

#include "bridge/bridge.hpp"

namespace qo::mod::swarm::consensus {
namespace py = pybind11;

enum class ConsensusKind { kMajorityVote, kWeightedVote, kConfidence, kLeader, kRule, kHuman, kTimeout };

// The strategy's name ("majority_vote", ...).
const char* NameOf(ConsensusKind kind);

// top(): (decision, reached) for a map of vote values to scores: the value with strictly the highest
// score; ("tie", false) when the two highest are equal; ("", false) for an empty map.
std::pair<py::object, bool> Top(py::handle tally);

// The ConsensusOutcome of `kind` for the proposal and its ballots. Raises what the strategy
// raises (ConsensusError, the number conversions' ValueError / TypeError).
py::object Decide(ConsensusKind kind, py::handle proposal, py::handle votes);

// The kind of a built-in strategy object (exactly a built-in class), or false.
bool BuiltinKind(py::handle strategy, ConsensusKind* kind);

// Binds the strategy class of `kind` into `m` as `class_name`.
void BindConsensusStrategy(py::module_& m, ConsensusKind kind, const char* class_name);

}  // namespace qo::mod::swarm::consensus
