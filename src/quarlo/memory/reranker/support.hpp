// Helpers shared by the memory rerankers: the one ordering every reranker returns (descending score,
// older record first among equal scores, stable), new score breakdowns, and lenient attribute reads.
//
// Concurrency: GIL held.
#pragma once

#include "bridge/bridge.hpp"
#include "quarlo/memory/values.hpp"

namespace qo::mod::memory::reranker::support {
namespace py = pybind11;

// Sorts `results` (a list of hits) in place, stably, by (-hit.score, _timestamp(hit.entry)). Times
// compare without raising: when zoned and zone-less times meet, a zone-less time is read as the
// host's local time.
void SortHits(py::handle results);

// A new ScoreBreakdown with the named signals set and every other one at its default.
py::object NewBreakdown(py::dict signals);

}  // namespace qo::mod::memory::reranker::support
