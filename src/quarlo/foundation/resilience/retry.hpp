// The retry policy: runs an asynchronous operation up to max_retries + 1 times with back-off pauses.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::foundation {

// Awaits `result` as an attempt's operation: a value that cannot be awaited fails the attempt with
// the TypeError Python's own `await` raises.
qo::py::PyAwaiter AwaitAttempt(pybind11::object result);

}  // namespace qo::foundation
