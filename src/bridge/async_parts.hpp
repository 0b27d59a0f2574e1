// What the parts of the async machinery call in each other, and the setup each does at import.
// Internal to those parts; the rest of the package uses bridge/async.hpp.
#pragma once

#include <Python.h>

namespace qo::py {
struct LoopCompletion;  // async.hpp
}  // namespace qo::py

namespace qo::py::internal {

// The way back to the loop.
// Sets the future's result on the loop thread, unless it is done already (the caller was cancelled).
// REQUIRES: the GIL.
PyObject* CompleteFuture(PyObject*, PyObject* fut);
// Posts a finished job's completion from a worker of the pool, which resolves the futures of the
// completion thread's queue itself unless another thread is at it. Any thread, no GIL.
void PostFromWorker(LoopCompletion done);

// The slice clock: a new slice for whichever loop runs on this thread now, every waiter woken.
// REQUIRES: the GIL.
void RestartThreadSlice();

// The test clock moved: the TaskDeadlines of the running loop that have passed on it fire now.
// REQUIRES: the GIL.
void FireDueDeadlines();

// Setup at import, in this order (InitAsync).
void InitCoroutineType();
void InitGeneratorTypes();
void InitCompletions();
void InitWorkers();

}  // namespace qo::py::internal
