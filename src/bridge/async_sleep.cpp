// Sleep, on the package's monotonic clock, and the test clock that drives it: with the manual clock
// installed a sleep waits until the test moves that clock past its end (or moves it at once, with
// auto_advance), and the thread's slice clock begins again whenever the clock comes or goes.
//
// Concurrency: event loop thread, GIL held.
#include "bridge/async.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "bridge/async_parts.hpp"
#include "bridge/error.hpp"
#include "bridge/imports.hpp"
#include "lib/telemetry/clock.hpp"

namespace qo::py {

namespace {

// The test clock's sleepers: a deadline on the manual clock and the future that ends the sleep.
struct Sleeper {
  double deadline;
  PyObject* future;  // owned
};
std::vector<Sleeper>* g_sleepers = nullptr;  // leaked; GIL-protected
bool g_auto_advance = false;

// Ends the sleeps due on the manual clock (all of them with `all`), soonest first.
void WakeSleepers(bool all) {
  if (g_sleepers == nullptr) return;
  double now = telemetry::MonotonicSeconds();
  std::vector<Sleeper> due, waiting;
  for (const Sleeper& s : *g_sleepers) (all || s.deadline <= now + 1e-9 ? due : waiting).push_back(s);
  g_sleepers->swap(waiting);
  std::stable_sort(due.begin(), due.end(), [](const Sleeper& a, const Sleeper& b) { return a.deadline < b.deadline; });
  for (const Sleeper& s : due) {
    PyObject* r = internal::CompleteFuture(nullptr, s.future);
    if (r == nullptr) PyErr_Clear();  // its loop is closed: nobody waits any more
    Py_XDECREF(r);
    Py_DECREF(s.future);
  }
}

}  // namespace

PyAwaiter Sleep(double seconds) {
  py::handle sleep = qo::py::Once([&] { return ImportAttr("asyncio", "sleep"); });
  // A sleep of NaN would never end on the test clock, and on the loop's own it lists a timer that
  // orders against nothing.
  if (std::isnan(seconds)) RaiseBuiltin(PyExc_ValueError, "sleep length must be a number, not nan");
  if (g_sleepers != nullptr && telemetry::ManualClockInstalled() && seconds > 0) {
    if (g_auto_advance) {
      AdvanceTestClock(seconds);
      return PyAwaiter(sleep(0));
    }
    py::object future = internal::RunningLoop().attr("create_future")();
    g_sleepers->push_back(Sleeper{telemetry::MonotonicSeconds() + seconds, py::object(future).release().ptr()});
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
  for (const Sleeper& s : *g_sleepers) {
    py::handle future(s.future);
    if (!future.attr("done")().cast<bool>()) left.push_back(std::max(0.0, s.deadline - now));
  }
  std::sort(left.begin(), left.end());
  return left;
}

}  // namespace qo::py
