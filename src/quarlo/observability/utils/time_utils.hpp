// quarlo.observability.utils.time_utils: the UTC clock of every telemetry record.
//
// Concurrency: needs the GIL (returns Python datetime objects).
#pragma once

#include <cstdint>
#include <optional>

#include "bridge/bridge.hpp"

namespace qo::mod::observability {
namespace py = pybind11;

// The current wall-clock time as a time-zone-aware UTC datetime, microsecond resolution.
py::object NowUtc();

// Milliseconds from `start` to `end` (datetimes), exact to the microsecond; negative when `end` is
// earlier. Raises what `end - start` raises for values that cannot be subtracted.
double DurationMs(py::handle start, py::handle end);

// Microseconds since the Unix epoch of `moment` when it is a datetime in the UTC time zone object
// (datetime.timezone.utc, as every timestamp of the telemetry core carries); nullopt for any other
// value, which the caller converts through Python (moment.timestamp()).
std::optional<int64_t> UtcMicros(py::handle moment);

}  // namespace qo::mod::observability
