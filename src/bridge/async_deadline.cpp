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
#include <cstdint>
#include <iterator>
#include <limits>
#include <list>
#include <memory>
#include <vector>

#include "bridge/async_deadline.hpp"
#include "bridge/async_parts.hpp"
#include "bridge/error.hpp"
#include "bridge/imports.hpp"
#include "bridge/refs.hpp"
#include "lib/telemetry/clock.hpp"

namespace qo::py {

namespace internal {

// The deadline list of one loop. It holds nothing that keeps the loop alive: the loop is known by a
// weak reference whose callback frees the watcher with the loop, and the armed timer (which holds
// its loop) by a weak reference too, the loop's own timer queue being what keeps it armed. So a loop
// closed with a timer armed (its queue emptied) or dropped without closing goes as it would without
// the package, its watcher with it.
struct DeadlineWatcher {
  std::uint64_t serial = 0;  // names the watcher to its timers and to its loop's weak reference
  PyObject* loop = nullptr;  // alive while the watcher is listed
  py::object loop_ref;       // weak reference to the loop, its callback freeing this watcher
  std::list<TaskDeadline*> limits;  // by deadline
  py::object timer;                 // the armed TimerHandle: a weak reference to it, or the handle
                                    // itself for a loop whose handles take no weak reference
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

// The watchers of the loops alive that have had a limit; each goes with its loop.
std::vector<DeadlineWatcher*>& Watchers() {
  static auto* watchers = new std::vector<DeadlineWatcher*>();  // kept for the process
  return *watchers;
}

DeadlineWatcher* g_last = nullptr;  // the watcher WatcherOf found last
std::uint64_t g_next_serial = 0;

DeadlineWatcher* WatcherBySerial(PyObject* serial) {
  const unsigned long long n = PyLong_AsUnsignedLongLong(serial);
  if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw py::error_already_set();
  for (DeadlineWatcher* w : Watchers()) {
    if (w->serial == n) return w;
  }
  return nullptr;
}

py::object CallMethod(py::handle obj, PyObject* name) {
  return Steal(PyObject_CallMethodNoArgs(obj.ptr(), name));
}

// The referent of the weak reference `ref`, or null when it is gone.
py::object WeakTarget(PyObject* ref) {
#if PY_VERSION_HEX >= 0x030D0000
  PyObject* obj = nullptr;
  if (PyWeakref_GetRef(ref, &obj) < 0) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(obj);
#else
  PyObject* obj = PyWeakref_GetObject(ref);
  return obj == Py_None ? py::object() : py::reinterpret_borrow<py::object>(obj);
#endif
}

// The armed timer of `w`, or null: none is armed, or its loop's queue let go of it (the loop closed).
py::object ArmedTimer(DeadlineWatcher& w) {
  if (!w.timer) return py::object();
  if (!PyWeakref_CheckRef(w.timer.ptr())) return w.timer;
  py::object timer = WeakTarget(w.timer.ptr());
  if (!timer) w.timer = py::object();
  return timer;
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

// Loop callback of the armed timer, given its watcher's serial: a timer of a watcher gone (its loop
// freed) or of one armed anew since finds nothing to do.
PyObject* OnDeadline(PyObject*, PyObject* serial) {
  try {
    DeadlineWatcher* w = WatcherBySerial(serial);
    if (w == nullptr) Py_RETURN_NONE;
    w->timer = py::object();
    FireDue(*w);
  } catch (...) {
    SetPythonError(::qo::py::CurrentError());
    return nullptr;
  }
  Py_RETURN_NONE;
}

PyMethodDef kOnDeadline = {"_task_deadline", &OnDeadline, METH_O, "Cancels the tasks whose time limit is up."};

// Callback of a watcher's weak reference to its loop, its serial as self: the loop is being freed,
// and its watcher with it. The limits still listed belong to tasks of that loop, which never run
// again: they are taken off, and their Stop finds nothing to unlist.
PyObject* OnLoopFreed(PyObject* serial, PyObject* ref) {
  py::object keep = py::reinterpret_borrow<py::object>(ref);  // outlives the watcher that owns it
  try {
    DeadlineWatcher* w = WatcherBySerial(serial);
    if (w == nullptr) Py_RETURN_NONE;
    std::vector<DeadlineWatcher*>& watchers = Watchers();
    watchers.erase(std::find(watchers.begin(), watchers.end(), w));
    if (g_last == w) g_last = nullptr;
    for (TaskDeadline* d : w->limits) TaskDeadlineAccess::Detach(*d);
    delete w;
  } catch (...) {
    SetPythonError(::qo::py::CurrentError());
    return nullptr;
  }
  Py_RETURN_NONE;
}

PyMethodDef kOnLoopFreed = {"_deadline_loop_freed", &OnLoopFreed, METH_O, "Lets go of a freed loop's time limits."};

void Arm(DeadlineWatcher& w) {
  py::handle callback = qo::py::Once([] { return Steal(PyCFunction_New(&kOnDeadline, nullptr)); });  // kept for the process
  py::object armed = ArmedTimer(w);
  if (w.limits.empty()) {
    if (armed) {
      w.timer = py::object();
      CallMethod(armed, Name("cancel"));
    }
    return;
  }
  double when = TaskDeadlineAccess::When(*w.limits.front());
  if (armed && w.armed_for <= when) return;  // fires in time; re-arms itself then
  if (armed) {
    w.timer = py::object();
    CallMethod(armed, Name("cancel"));
  }
  py::object serial = Steal(PyLong_FromUnsignedLongLong(w.serial));
  py::float_ delay(std::max(0.0, when - telemetry::MonotonicSeconds()));
  PyObject* args[] = {w.loop, delay.ptr(), callback.ptr(), serial.ptr()};
  py::object timer = Steal(PyObject_VectorcallMethod(Name("call_later"), args, 4 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
  PyObject* ref = PyWeakref_NewRef(timer.ptr(), nullptr);
  if (ref != nullptr) {
    w.timer = py::reinterpret_steal<py::object>(ref);
  } else if (PyErr_ExceptionMatches(PyExc_TypeError)) {
    PyErr_Clear();  // a handle that takes no weak reference: held, and its loop with it until it fires
    w.timer = std::move(timer);
  } else {
    throw py::error_already_set();
  }
  w.armed_for = when;
}

// The watcher of `loop`, made on its first limit.
DeadlineWatcher& WatcherOf(py::handle loop) {
  if (g_last != nullptr && g_last->loop == loop.ptr()) return *g_last;
  for (DeadlineWatcher* w : Watchers()) {
    if (w->loop == loop.ptr()) return *(g_last = w);
  }
  auto made = std::make_unique<DeadlineWatcher>();
  made->serial = ++g_next_serial;
  made->loop = loop.ptr();
  py::object serial = Steal(PyLong_FromUnsignedLongLong(made->serial));
  py::object on_freed = Steal(PyCFunction_New(&kOnLoopFreed, serial.ptr()));
  made->loop_ref = Steal(PyWeakref_NewRef(loop.ptr(), on_freed.ptr()));
  Watchers().push_back(made.get());
  return *(g_last = made.release());
}

}  // namespace

namespace internal {

void FireDueDeadlines() {
  PyObject* get = qo::py::Once([] { return ImportAttr("asyncio", "_get_running_loop"); }).ptr();
  py::object loop = Steal(PyObject_CallNoArgs(get));
  for (DeadlineWatcher* w : Watchers()) {
    if (w->loop == loop.ptr()) {
      FireDue(*w);
      break;
    }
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
