// quarlo.memory.record: the record's expiry rule, for stores that test it on stored fields without
// decoding a record whole.
//
// Concurrency: GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::memory::record {
namespace py = pybind11;

// The rule of MemoryRecord.is_expired: `ttl` set (not None) and more than `ttl` seconds passed since
// `created_at` by the package's wall clock as naive local time (qo::py::LocalNow, which a test's
// manual clock drives).
bool ExpiredBy(py::handle created_at, py::handle ttl);

}  // namespace qo::mod::memory::record
