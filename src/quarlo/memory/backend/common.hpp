// Helpers the memory stores share: the reader of text time bounds, time comparison across naive and
// zone-aware values, the JSON text forms of the stores, and the memory errors they raise.
//
// Concurrency: every function needs the GIL (event loop thread).
#pragma once

#include <cstddef>
#include <string>

#include "bridge/bridge.hpp"

namespace qo::mod::memory::backend::common {
namespace py = pybind11;

// parse_temporal_bound: an ISO 8601 date or date-time text as a local date-time without zone (an
// offset is converted to local time and dropped); None for anything else.
py::object ParseTemporalBound(py::handle value);

// a < b for two date-times; where a naive one meets a zone-aware one, the naive one is local time.
bool Earlier(py::handle a, py::handle b);

// The local wall clock, naive.
py::object LocalNow();

// Standard-encoder JSON text of a value (", " and ": ", ASCII escapes), and reading any JSON text.
py::object JsonDumps(py::handle value);
py::object JsonLoads(py::handle text);

// The ISO 8601 text of a date-time, any other value unchanged.
py::object IsoOrSame(py::handle value);

// The value text of an enumeration member, a text unchanged, str() of anything else.
std::string ValueText(py::handle value);

// MemoryOperationError raised by a point operation without a tenant whose id more than one tenant
// holds: nothing was read or changed.
[[noreturn]] void RaiseAmbiguousId(py::handle id, std::size_t holders, const char* operation);

py::handle MemoryOperationErrorClass();

}  // namespace qo::mod::memory::backend::common
