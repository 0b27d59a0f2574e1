// The memory store's scoring passes share out their rows on the memory kernels' worker pool.
//
// Concurrency: as qo::memory::ForRanges. No Python.
#pragma once

#include "lib/memory/workers.hpp"

namespace qo::memstore {

using qo::memory::ForRanges;
using qo::memory::kMaxRanges;

}  // namespace qo::memstore
