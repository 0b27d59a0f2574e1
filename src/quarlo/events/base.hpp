// The event record every emitter delivers, and the UTC timestamp text it carries.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include <string>

#include "bridge/bridge.hpp"
#include "bridge/record_fields.hpp"

namespace qo::mod::events {
namespace py = pybind11;

struct Event {
  std::string name;
  qo::py::CoercedLazyDict data;  // made on first read when none is given
  std::string timestamp;
};

// The current UTC time as ISO 8601 text with the offset written out:
// 2026-01-02T03:04:05.123456+00:00, or 2026-01-02T03:04:05+00:00 when the microseconds are zero.
std::string UtcNowIso();

}  // namespace qo::mod::events
