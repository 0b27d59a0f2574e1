// Running a coroutine's first step at once, without a task, and going on as its task would only when
// it waits: the form the workflow engine's node batches and the swarm's collaboration steps share.
//
// Concurrency: event-loop thread, GIL held (from inside a bridge coroutine).
#pragma once

#include <pybind11/pybind11.h>

#include "bridge/async.hpp"

namespace qo::py {
namespace py = pybind11;

// Drives `coro`, a coroutine that has taken its first step and yielded `yielded` (the future it waits
// on, or None for one pass of the loop), to its end, as its asyncio task would: it waits until the
// future is done without taking its outcome (the coroutine reads it when resumed), resumes the
// coroutine, and throws a cancellation of this task into it. Its result is the coroutine's.
Task<py::object> ContinueAsTask(py::object coro, py::object yielded);

// ContinueAsTask(coro, yielded) as a task of the running loop, in `context` (a contextvars.Context),
// named `name`; the task. A cancellation of the task before it first runs reaches the coroutine all
// the same: it is thrown in, and the coroutine goes on from there in a task of its own whose outcome
// no one takes, as it would have under the first.
py::object ContinueInTask(py::object coro, py::object yielded, py::object context, const char* name);

}  // namespace qo::py
