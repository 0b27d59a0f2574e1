// A record of the package's module loads, for the tests: which module's bind function was running
// when each load began, and the order in which loads began and ended (every load of a module of the
// package passes through the loader of src/bridge/modules.cpp, on whichever thread).
//
// Concurrency: GIL held.
#pragma once

#include <pybind11/pybind11.h>

namespace qo::py {

// Starts (or stops) recording; starting drops what was recorded before.
void TraceLoads(bool on);

// What was recorded: ("start", module, importer or None) when a module's load begins (after its
// parent's), ("end", module, None) when it is over, failed or not.
pybind11::list TracedLoads();

}  // namespace qo::py
