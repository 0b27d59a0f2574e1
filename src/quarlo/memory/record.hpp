// quarlo.memory.record: the record's expiry rule, for stores that test it on stored fields without
// decoding a record whole.
//
// Concurrency: GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::memory::record {
namespace py = pybind11;

// The rule of MemoryRecord.is_expired: `ttl` set (not None) and more than `ttl` seconds passed since
// `created_at` by the record module's clock `_now` (read on each call, so a patched clock counts).
bool ExpiredBy(py::handle created_at, py::handle ttl);

}  // namespace qo::mod::memory::record
