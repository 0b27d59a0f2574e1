// The one ordering every memory reranker returns: descending score, older record first among equal
// scores, stable.
//
// Concurrency: GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::memory::reranker::hit_order {
namespace py = pybind11;

// Sorts `results` (a list of hits) in place, stably, by (-hit.score, _timestamp(hit.entry)). Times
// compare without raising: when zoned and zone-less times meet, a zone-less time is read as the
// host's local time.
void SortHits(py::handle results);

}  // namespace qo::mod::memory::reranker::hit_order
