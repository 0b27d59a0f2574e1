// Sleep, on the package's monotonic clock, and the test clock that drives it: with the manual clock
// installed a sleep waits until the test moves that clock past its end (or moves it at once, with
// auto_advance), and the thread's slice clock begins again whenever the clock comes or goes.
//
// Concurrency: event loop thread, GIL held.
#include "bridge/async.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "bridge/async_parts.hpp"
#include "bridge/error.hpp"
#include "bridge/imports.hpp"
#include "bridge/refs.hpp"
#include "lib/telemetry/clock.hpp"

namespace qo::py {

namespace {

// The test clock's sleepers: a deadline on the manual clock and the future that ends the sleep, held
// by a weak reference: the sleeping coroutine holds its future, and a sleep its loop dropped (closed,
// or freed, with the task still waiting) keeps neither the future nor the loop.
struct Sleeper {
  double deadline;
  PyObject* future;  // owned: a weak reference to the future
};
std::vector<Sleeper>* g_sleepers = nullptr;  // leaked; GIL-protected
bool g_auto_advance = false;

// The future of `s`, or null when it is gone.
py::object FutureOf(const Sleeper& s) {
#if PY_VERSION_HEX >= 0x030D0000
  PyObject* future = nullptr;
  if (PyWeakref_GetRef(s.future, &future) < 0) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(future);
#else
  PyObject* future = PyWeakref_GetObject(s.future);
  return future == Py_None ? py::object() : py::reinterpret_borrow<py::object>(future);
#endif
}

// Ends the sleeps due on the manual clock (all of them with `all`), soonest first.
void WakeSleepers(bool all) {
  if (g_sleepers == nullptr) return;
  double now = telemetry::MonotonicSeconds();
  std::vector<Sleeper> due, waiting;
  for (const Sleeper& s : *g_sleepers) (all || s.deadline <= now + 1e-9 ? due : waiting).push_back(s);
  g_sleepers->swap(waiting);
  std::stable_sort(due.begin(), due.end(), [](const Sleeper& a, const Sleeper& b) { return a.deadline < b.deadline; });
  for (const Sleeper& s : due) {
    py::object future = FutureOf(s);
    Py_DECREF(s.future);
    if (!future) continue;
    PyObject* r = internal::CompleteFuture(nullptr, future.ptr());
    if (r == nullptr) PyErr_Clear();  // its loop is closed: nobody waits any more
    Py_XDECREF(r);
  }
}

// Takes the sleeps whose future is gone off the list.
void DropGoneSleepers() {
  auto gone = [](const Sleeper& s) {
    if (FutureOf(s)) return false;
    Py_DECREF(s.future);
    return true;
  };
  g_sleepers->erase(std::remove_if(g_sleepers->begin(), g_sleepers->end(), gone), g_sleepers->end());
}

}  // namespace

PyAwaiter Sleep(double seconds) {
  py::handle sleep = qo::py::Once([] { return ImportAttr("asyncio", "sleep"); });
  // A sleep of NaN would never end on the test clock, and on the loop's own it lists a timer that
  // orders against nothing.
  if (std::isnan(seconds)) RaiseBuiltin(PyExc_ValueError, "sleep length must be a number, not nan");
  if (g_sleepers != nullptr && telemetry::ManualClockInstalled() && seconds > 0) {
    if (g_auto_advance) {
      AdvanceTestClock(seconds);
      return PyAwaiter(sleep(0));
    }
    py::object future = internal::RunningLoop().attr("create_future")();
    py::object ref = Steal(PyWeakref_NewRef(future.ptr(), nullptr));
    DropGoneSleepers();
    g_sleepers->push_back(Sleeper{telemetry::MonotonicSeconds() + seconds, ref.release().ptr()});
    return PyAwaiter(std::move(future));
  }
  return PyAwaiter(sleep(seconds));
}

// A slice that began on the other clock means nothing on this one (the manual clock may stand
// ahead of real time or behind it): the thread's slice begins again at the new clock's reading.
void InstallTestClock(bool auto_advance) {
  if (g_sleepers == nullptr) g_sleepers = new std::vector<Sleeper>();
  g_auto_advance = auto_advance;
  telemetry::InstallManualClock();
  internal::RestartThreadSlice();
}

void RemoveTestClock() {
  telemetry::RemoveManualClock();
  WakeSleepers(/*all=*/true);
  g_auto_advance = false;
  internal::RestartThreadSlice();
}

void AdvanceTestClock(double seconds) {
  telemetry::AdvanceManualClock(seconds);
  WakeSleepers(/*all=*/false);
  internal::FireDueDeadlines();
}

std::vector<double> PendingSleeps() {
  std::vector<double> left;
  if (g_sleepers == nullptr) return left;
  double now = telemetry::MonotonicSeconds();
  std::vector<std::pair<double, py::object>> sleeping;  // held first: done() may start or end sleeps
  for (const Sleeper& s : *g_sleepers) {
    if (py::object future = FutureOf(s)) sleeping.emplace_back(s.deadline, std::move(future));
  }
  for (const auto& [deadline, future] : sleeping) {
    if (!future.attr("done")().cast<bool>()) left.push_back(std::max(0.0, deadline - now));
  }
  std::sort(left.begin(), left.end());
  return left;
}

}  // namespace qo::py
