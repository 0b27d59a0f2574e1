// TaskDeadline: a time limit on an asyncio task at a fraction of asyncio.timeout's cost.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include <list>

#include "bridge/async.hpp"

namespace qo::py {

namespace internal {
struct DeadlineWatcher;
}

// A time limit on an asyncio task, for code that bounds what it awaits as asyncio.timeout does but
// at a fraction of its cost: no timer, task or Python object of its own (one loop timer serves every
// limit of a loop, armed for the earliest). Once the limit passes, the task is cancelled (once);
// the guarded await then ends with CancelledError, and the caller, seeing fired(), takes that
// cancellation back with task.uncancel() and reports its own time-out when the count of
// cancellations requested drops to what it was at Start (else another cancellation is pending too,
// and the CancelledError propagates):
//
//   qo::py::TaskDeadline deadline;          // a member of the coroutine's frame: it must not move
//   long long cancelling = task.cancelling();
//   deadline.Start(task, seconds);
//   try { r = co_await work; } catch (...) { failure = ::qo::py::CurrentError(); }
//   deadline.Stop();
//   if (deadline.fired() && task.uncancel() <= cancelling && failure is CancelledError) -> timed out
//
// The deadline is read on the package's monotonic clock (lib/telemetry/clock.hpp); with the test
// clock installed, moving it (AdvanceTestClock) fires the limits it passes.
// REQUIRES: the GIL, on the thread of the task's running loop.
class TaskDeadline {
 public:
  TaskDeadline() = default;
  TaskDeadline(const TaskDeadline&) = delete;
  TaskDeadline& operator=(const TaskDeadline&) = delete;
  ~TaskDeadline() { Stop(); }

  // Cancels `task` (an asyncio.Task) once `seconds` have passed, unless Stop() comes first: at the
  // loop's next pass for 0 or less, never for +inf (no timer is armed). NaN is refused with
  // ValueError "time limit must be a number, not nan", nothing listed or armed.
  // REQUIRES: not started, or stopped.
  void Start(py::object task, double seconds);
  // Takes the limit off its loop's list and lets go of the task (however the guarded work ended);
  // idempotent.
  void Stop() noexcept;
  // Whether the limit passed and cancelled the task.
  bool fired() const { return fired_; }

 private:
  friend struct TaskDeadlineAccess;
  double when_ = 0.0;
  py::object task_;
  bool fired_ = false;
  internal::DeadlineWatcher* watcher_ = nullptr;  // set while listed
  std::list<TaskDeadline*>::iterator position_;
};

}  // namespace qo::py
