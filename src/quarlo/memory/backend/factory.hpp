// The backend factory's rule for the memory section's URL, shared with the service container's
// start-time checks (module quarlo.memory.backend.factory).
//
// Concurrency: GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::memory::backend::factory {
namespace py = pybind11;

// The constructor argument that receives the URL for a store of class `cls` (None: not resolved)
// named by `spec`, or None when the URL is dropped. A builtin name gives its own argument; any other
// spec gives `url`, except for a subclass of a builtin store whose constructor names no `url`
// parameter: it takes what its builtin parent takes (path, dsn or url; nothing for the in-memory
// store).
py::object UrlArgumentFor(py::handle spec, py::handle cls);

}  // namespace qo::mod::memory::backend::factory
