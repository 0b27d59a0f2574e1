// The retry policy: runs an asynchronous operation up to max_retries + 1 times with back-off pauses.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::foundation {

// Awaits `result` as an attempt's operation when it is awaitable; a plain callable's value is the
// attempt's result as it is.
qo::py::PyAwaiter AwaitAttempt(pybind11::object result);

}  // namespace qo::mod::foundation
