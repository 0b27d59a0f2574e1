// Helpers that keep long knowledge operations over Python objects from holding the event loop: the
// work is done a slice at a time, the loop given a pass between slices (bridge LoopSlicer).
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::knowledge {
namespace py = pybind11;

// Drops `list` (moved in) a slice at a time when the caller held its only reference, so that
// freeing many records, or releasing a large list of references to objects the cache no longer
// holds, does not hold the loop; anything else is dropped at once.
qo::py::Task<void> Release(py::object list);

}  // namespace qo::mod::runtime::knowledge
