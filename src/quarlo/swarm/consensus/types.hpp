// The consensus records in C++: ConsensusOutcome, which every consensus strategy returns.
//
// Concurrency: instances are Python objects; GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::swarm::consensus {
namespace py = pybind11;

struct ConsensusOutcome {
  py::object proposal_id, strategy, decision, reached, tally, total_votes, metadata;
};

}  // namespace qo::mod::swarm::consensus
