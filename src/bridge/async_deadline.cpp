// TaskDeadline: time limits on asyncio tasks without a timer or a task of their own.
//
// Deadlines are read on the package's monotonic clock: with the test clock installed, moving it
// fires the limits it passes (AdvanceTestClock), as it ends the sleeps it passes.
//
// Every limit started on one event loop is an entry in that loop's deadline list, ordered by deadline
// (limits of one length arrive in deadline order, so adding is O(1) at the tail; removal is O(1)).
// One loop timer is armed for the earliest deadline; when it fires, it cancels the tasks whose time
// is up and re-arms for the next. A limit that ends before its deadline costs a list entry and a
// clock reading, no Python call.
//
// Concurrency: event loop thread, GIL held.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <list>
#include <vector>

#include "bridge/async_deadline.hpp"
#include "bridge/async_parts.hpp"
#include "bridge/error.hpp"
#include "bridge/imports.hpp"
#include "bridge/values.hpp"
#include "lib/telemetry/clock.hpp"

namespace qo::py {

namespace internal {

struct DeadlineWatcher {
  py::object loop_ref;  // weak reference to the loop
  PyObject* loop = nullptr;
  std::list<TaskDeadline*> limits;  // by deadline
  py::object timer;                 // the armed TimerHandle, or null
  double armed_for = 0.0;
};

}  // namespace internal

// The watcher's view of a TaskDeadline's private state.
struct TaskDeadlineAccess {
  static double When(const TaskDeadline& d) { return d.when_; }
  static void Detach(TaskDeadline& d) { d.watcher_ = nullptr; }
  // Marks the limit passed and cancels its task.
  static void Fire(TaskDeadline& d) {
    d.watcher_ = nullptr;
    d.fired_ = true;
    PyObject* r = PyObject_CallMethodNoArgs(d.task_.ptr(), Name("cancel"));
    if (r == nullptr) throw py::error_already_set();
    Py_DECREF(r);
  }
};

namespace {

using internal::DeadlineWatcher;

std::vector<DeadlineWatcher*>& Watchers() {
  static auto* watchers = new std::vector<DeadlineWatcher*>();  // kept for the process
  return *watchers;
}

py::object CallMethod(py::handle obj, PyObject* name) {
  return Steal(PyObject_CallMethodNoArgs(obj.ptr(), name));
}

void Arm(DeadlineWatcher& w);

// Cancels the tasks of `w` whose deadline has passed and re-arms for the next one. A deadline within
// a nanosecond counts as passed, as a sleep's end does: the test clock counts whole nanoseconds, and
// a deadline taken as a reading plus a length may round a hair past the reading moved by that length.
void FireDue(DeadlineWatcher& w) {
  double now = telemetry::MonotonicSeconds() + 1e-9;
  while (!w.limits.empty() && TaskDeadlineAccess::When(*w.limits.front()) <= now) {
    TaskDeadline* d = w.limits.front();
    w.limits.pop_front();
    TaskDeadlineAccess::Fire(*d);
  }
  Arm(w);
}

// Loop callback of the armed timer.
PyObject* OnDeadline(PyObject*, PyObject* capsule) {
  auto* w = static_cast<DeadlineWatcher*>(PyCapsule_GetPointer(capsule, "quarlo.deadline.watcher"));
  if (w == nullptr) return nullptr;
  try {
    w->timer = py::object();
    FireDue(*w);
  } catch (...) {
    SetPythonError(::qo::py::CurrentError());
    return nullptr;
  }
  Py_RETURN_NONE;
}

PyMethodDef kOnDeadline = {"_task_deadline", &OnDeadline, METH_O, "Cancels the tasks whose time limit is up."};

void Arm(DeadlineWatcher& w) {
  py::handle callback = qo::py::Once([&] { return Steal(PyCFunction_New(&kOnDeadline, nullptr)); });  // kept for the process
  if (w.limits.empty()) {
    if (w.timer) {
      CallMethod(w.timer, Name("cancel"));
      w.timer = py::object();
    }
    return;
  }
  double when = TaskDeadlineAccess::When(*w.limits.front());
  if (w.timer && w.armed_for <= when) return;  // fires in time; re-arms itself then
  if (w.timer) CallMethod(w.timer, Name("cancel"));
  py::object capsule = Steal(PyCapsule_New(&w, "quarlo.deadline.watcher", nullptr));
  py::float_ delay(std::max(0.0, when - telemetry::MonotonicSeconds()));
  PyObject* args[] = {w.loop, delay.ptr(), callback.ptr(), capsule.ptr()};
  PyObject* timer = PyObject_VectorcallMethod(Name("call_later"), args, 4 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
  if (timer == nullptr) throw py::error_already_set();
  w.timer = py::reinterpret_steal<py::object>(timer);
  w.armed_for = when;
}

// Whether the weak reference `ref` now refers to `target` (Py_None: its referent is gone).
bool WeakTargetIs(PyObject* ref, PyObject* target) {
#if PY_VERSION_HEX >= 0x030D0000
  PyObject* obj = nullptr;
  if (PyWeakref_GetRef(ref, &obj) < 0) throw py::error_already_set();
  if (obj == nullptr) return target == Py_None;
  Py_DECREF(obj);  // only compared, never used
  return obj == target;
#else
  return PyWeakref_GetObject(ref) == target;
#endif
}

// The watcher of `loop`; a watcher whose loop is gone is reset and reused.
DeadlineWatcher& WatcherOf(py::handle loop) {
  static DeadlineWatcher* last = nullptr;
  if (last != nullptr && last->loop == loop.ptr() && WeakTargetIs(last->loop_ref.ptr(), loop.ptr())) return *last;
  DeadlineWatcher* found = nullptr;
  for (DeadlineWatcher* w : Watchers()) {
    if (!w->loop_ref || WeakTargetIs(w->loop_ref.ptr(), Py_None)) {
      // Its loop is gone: entries and timer belonged to it.
      for (TaskDeadline* d : w->limits) TaskDeadlineAccess::Detach(*d);
      w->limits.clear();
      w->timer = py::object();
      w->loop_ref = py::object();
      w->loop = nullptr;
    }
    if (w->loop == loop.ptr()) found = w;
  }
  if (found == nullptr) {
    for (DeadlineWatcher* w : Watchers()) {
      if (w->loop == nullptr) {
        found = w;
        break;
      }
    }
    if (found == nullptr) {
      found = new DeadlineWatcher();  // kept for the process, reused by later loops
      Watchers().push_back(found);
    }
    found->loop_ref = Steal(PyWeakref_NewRef(loop.ptr(), nullptr));
    if (!found->loop_ref) throw py::error_already_set();
    found->loop = loop.ptr();
  }
  last = found;
  return *found;
}

}  // namespace

namespace internal {

void FireDueDeadlines() {
  PyObject* get = qo::py::Once([&] { return ImportAttr("asyncio", "_get_running_loop"); }).ptr();
  py::object loop = Steal(PyObject_CallNoArgs(get));
  if (!loop) throw py::error_already_set();
  for (DeadlineWatcher* w : Watchers()) {
    if (w->loop == loop.ptr() && w->loop_ref && WeakTargetIs(w->loop_ref.ptr(), loop.ptr())) FireDue(*w);
  }
}

}  // namespace internal

void TaskDeadline::Start(py::object task, double seconds) {
  QO_CHECK(watcher_ == nullptr);
  // NaN orders against nothing: listed, it would never come due, keep the limits behind it from
  // firing, and re-arm the loop's timer at once, for ever. The callers' own checks refuse it where
  // a limit enters; one read off a user's object at run time is refused here, before anything moves.
  if (std::isnan(seconds)) RaiseBuiltin(PyExc_ValueError, "time limit must be a number, not nan");
  fired_ = false;
  if (seconds == std::numeric_limits<double>::infinity()) return;  // no limit: nothing to list or arm
  DeadlineWatcher& w = WatcherOf(CallMethod(task, Name("get_loop")));
  task_ = std::move(task);
  when_ = telemetry::MonotonicSeconds() + seconds;
  auto at = w.limits.end();
  while (at != w.limits.begin() && (*std::prev(at))->when_ > when_) --at;
  position_ = w.limits.insert(at, this);
  watcher_ = &w;
  if (position_ == w.limits.begin()) Arm(w);
}

void TaskDeadline::Stop() noexcept {
  if (watcher_ != nullptr) {
    watcher_->limits.erase(position_);
    watcher_ = nullptr;
  }
  task_ = py::object();  // the task runs the coroutine that holds this limit: no cycle left behind
}

}  // namespace qo::py
