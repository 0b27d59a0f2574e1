// Helpers that keep long knowledge operations over Python objects from holding the event loop: the
// work is done a slice at a time, the loop given a pass between slices (bridge LoopSlicer).
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::knowledge {
namespace py = pybind11;

// One unit of a long loop done: gives the loop a pass (asyncio.sleep(0)) once the loop's current
// pass has run for about 2 ms, and is ready at once otherwise. It reads the thread's one slice clock
// (bridge LoopSlicer), so loops that follow one another within one loop step (a listing, the scan
// of what it listed, the freeing of the listing), and the loops of concurrent calls, share one
// slice rather than each starting its own. A pass may come early, never late.
qo::py::PyAwaiter SlicePass();

// Drops `list` (moved in) a slice at a time when the caller held its only reference, so that
// freeing many records, or releasing a large list of references to objects the cache no longer
// holds, does not hold the loop; anything else is dropped at once.
qo::py::Task<void> Release(py::object list);

}  // namespace qo::mod::runtime::knowledge
