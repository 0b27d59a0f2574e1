// LoopSlicer and the slice clock it reads: keeps long loops over Python objects, in however many
// calls and tasks, from holding one pass of the event loop past its slice; those that must step
// aside wait in one queue and are let on in batches at the following passes.
//
// Concurrency: event loop thread, GIL held; one slice clock per thread.
#include "bridge/async.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <deque>
#include <limits>

#include "bridge/async_parts.hpp"
#include "bridge/gil.hpp"
#include "bridge/imports.hpp"
#include "bridge/refs.hpp"
#include "lib/telemetry/clock.hpp"

namespace qo::py {

namespace {

// The slice clock of the thread's event loop, shared by every LoopSlicer on the thread. `start` is
// when the current slice began; `spent` says the slice ran out and a pass is due: the callback
// posted to `loop` (owned) runs at the start of that pass and begins a new slice.
//
// Sliced loops that must step aside wait in `waiters`, first come first served, each on a future of
// its own loop: resuming every waiter at every pass only for all but the first to step aside again
// would make each pass of a burst hundreds of task steps of pure overhead. The spend that ends a
// slice lets the head of the queue on (its wakeup runs right after the callback that begins the next
// slice) and posts a turn, which runs after the waiters let on: when they left the slice unspent
// (finished, or went on to wait for something else) it lets the next ones on. A turn lets on
// `batch` waiters, a figure that follows how many the last turn could serve.
struct SliceWaiter {
  PyObject* future;  // owned
  PyObject* loop;    // the future's loop (kept alive by it)
};

struct SliceClock {
  PyObject* loop = nullptr;
  std::deque<SliceWaiter> waiters;
  std::size_t requeue_at = 0;  // where a waiter let on into a spent slice goes back: ahead of the rest
  std::size_t let_on = 0;      // waiters let on that have not resumed yet
  std::size_t batch = 1;
  std::size_t released = 0, served = 0, late = 0;  // the last turn: let on, found work, found it spent
  bool turn_after_spend = false;  // a turn is posted since the slice was spent
  std::uint64_t spends = 0;       // slices ended (or begun anew) on the thread: names the one a stay-out ends
  double step_served = 0.0;       // seconds of stay-out the current step served in place
  bool gave_way = false;          // an offer gave way to the loop's ready work, and the loop has not waited since
};

constexpr std::size_t kMaxSliceBatch = 256;

// What every pass reads, in a thread-local of the C kind (initial-exec: one load off the thread
// pointer, no initialiser to test, no call into the dynamic loader): a pass that neither ends the
// slice nor offers the GIL touches nothing else. `clock` is made at the thread's first pass, which marks the thread too (StopAtInterpreterEnd), so a pass that finds it
// made finds the thread marked.
struct SliceHot {
  double start;       // when the current slice began
  double offer_due;   // from when the next offer of the GIL may be made, on the system's monotonic clock
  SliceClock* clock;  // the rest of the slice clock
  unsigned passes;    // passes since the last look at the offer
  bool spent;
};
__thread SliceHot thread_slice [[gnu::tls_model("initial-exec")]];

[[gnu::noinline]] SliceClock& MakeThreadSliceClock() {
  StopAtInterpreterEnd();
  thread_local SliceClock clock;
  thread_slice.clock = &clock;
  return clock;
}

SliceClock& ThreadSliceClock() {
  SliceClock* clock = thread_slice.clock;
  return clock != nullptr ? *clock : MakeThreadSliceClock();
}

void BeginSlice(SliceClock& clock) {
  internal::BackFromItsLoop();
  thread_slice.spent = false;
  thread_slice.start = telemetry::MonotonicSeconds();
  clock.step_served = 0.0;
  Py_CLEAR(clock.loop);
}

// Completes a waiter's future (its task resumes at its loop's next pass). A future of a closed loop
// cannot be woken: nobody waits on it any more.
void Wake(const SliceWaiter& w) {
  PyObject* r = internal::CompleteFuture(nullptr, w.future);
  if (r == nullptr) PyErr_Clear();
  Py_XDECREF(r);
  Py_DECREF(w.future);
}

// Lets the next batch of waiters of `loop` on, in order. Waiters of another loop (one that stopped
// while they waited) are woken as they come: they re-check the clock when their loop runs again.
void LetOn(SliceClock& clock, PyObject* loop) {
  if (clock.released > 0) {
    clock.batch = clock.late == 0 && clock.served >= clock.released ? std::min(clock.batch * 2, kMaxSliceBatch)
                                                                    : std::max<std::size_t>(1, clock.served);
  }
  clock.released = clock.served = clock.late = 0;
  clock.requeue_at = 0;
  std::size_t n = clock.batch;
  while (n > 0 && !clock.waiters.empty()) {
    SliceWaiter w = clock.waiters.front();
    clock.waiters.pop_front();
    if (w.loop == loop) {
      --n;
      ++clock.let_on;
      ++clock.released;
    }
    Wake(w);
  }
}

}  // namespace

// A new slice for whichever loop runs here now, every waiter woken (each re-checks the clock when
// its loop runs): the manual clock came or went, or the loop the slice was spent on stopped before
// beginning the next one.
void internal::RestartThreadSlice() {
  SliceClock& clock = ThreadSliceClock();
  BeginSlice(clock);
  ++clock.spends;
  std::deque<SliceWaiter> waiters;
  waiters.swap(clock.waiters);
  clock.requeue_at = clock.let_on = clock.released = clock.served = clock.late = 0;
  for (const SliceWaiter& w : waiters) Wake(w);
}

namespace {

PyObject* BeginSliceCallback(PyObject*, PyObject*) {
  BeginSlice(ThreadSliceClock());
  Py_RETURN_NONE;
}

PyMethodDef kBeginSliceDef = {"_begin_slice", BeginSliceCallback, METH_NOARGS, nullptr};

// The running loop, or None (a coroutine stepped by hand, outside any loop).
py::object RunningLoopOrNone() {
  PyObject* get = qo::py::Once([&] { return ImportAttr("asyncio", "_get_running_loop"); }).ptr();
  return Steal(PyObject_CallNoArgs(get));
}

PyObject* SliceTurnCallback(PyObject*, PyObject*);
PyMethodDef kSliceTurnDef = {"_slice_turn", SliceTurnCallback, METH_NOARGS, nullptr};

void PostTurn(SliceClock& clock, py::handle loop) {
  PyObject* turn = qo::py::Once([&] { return Steal(PyCFunction_New(&kSliceTurnDef, nullptr)); }).ptr();
  loop.attr("call_soon")(py::handle(turn));
  if (thread_slice.spent) clock.turn_after_spend = true;
}

// Runs after the loops let on by the last spend or turn have had their step. A turn that finds the
// slice spent again leaves the queue to the turn that follows that spend (posting it when nobody
// has: a turn posted after the spend runs after the spending loop's own resumption).
PyObject* SliceTurnCallback(PyObject*, PyObject*) {
  try {
    SliceClock& clock = ThreadSliceClock();
    if (clock.waiters.empty()) Py_RETURN_NONE;
    py::object loop = RunningLoopOrNone();
    if (thread_slice.spent) {
      if (clock.loop != loop.ptr()) {
        internal::RestartThreadSlice();
      } else if (!clock.turn_after_spend) {
        PostTurn(clock, loop);
      }
      Py_RETURN_NONE;
    }
    LetOn(clock, loop.ptr());
    if (!clock.waiters.empty()) PostTurn(clock, loop);
    Py_RETURN_NONE;
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
  }
}

// Ends a stay-out (the slice it names, unless another has begun since): the slice begins, and the
// head of the queue is let on as at a spend.
PyObject* EndStayOutCallback(PyObject*, PyObject* spend) {
  try {
    SliceClock& clock = ThreadSliceClock();
    const unsigned long long named = PyLong_AsUnsignedLongLong(spend);
    if (named == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) return nullptr;
    if (!thread_slice.spent || named != clock.spends) Py_RETURN_NONE;
    py::object loop = RunningLoopOrNone();
    BeginSlice(clock);
    if (clock.let_on == 0) LetOn(clock, loop.ptr());
    if (!clock.waiters.empty()) PostTurn(clock, loop);
    Py_RETURN_NONE;
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
  }
}

PyMethodDef kEndStayOutDef = {"_end_stay_out", EndStayOutCallback, METH_O, nullptr};

// Waits in the queue until a spend or a turn lets this loop on, and again (ahead of those still
// waiting) while the slice is spent when it resumes: a waiter let on at a turn resumes a pass later,
// and something else may have spent the slice meanwhile. A loop that stepped aside thus does no unit
// of work before the loop has run its timers again.
//
// `future` is this loop's place in the queue when the caller took it already (None otherwise); let
// on before this coroutine could wait on it, the loop resumes with the next pass's first steps.
Task<py::object> WaitForSlice(py::object loop, py::object future) {
  SliceClock& clock = ThreadSliceClock();
  bool ahead = false;
  for (;;) {
    if (future.is_none()) {
      future = loop.attr("create_future")();
      SliceWaiter w{py::object(future).release().ptr(), loop.ptr()};
      if (ahead) {
        clock.requeue_at = std::min(clock.requeue_at, clock.waiters.size());
        clock.waiters.insert(clock.waiters.begin() + static_cast<std::ptrdiff_t>(clock.requeue_at++), w);
      } else {
        clock.waiters.push_back(w);
      }
      if (!clock.turn_after_spend) PostTurn(clock, loop);
    }
    try {
      if (future.attr("done")().cast<bool>()) {
        co_await Sleep(0.0);
      } else {
        co_await Await(future);
      }
    } catch (...) {
      // Cancelled. Still queued: it leaves the queue. Already let on: the turn that follows its step
      // finds the slice unspent and lets the next waiter on in its place.
      auto it = std::find_if(clock.waiters.begin(), clock.waiters.end(),
                             [&](const SliceWaiter& q) { return q.future == future.ptr(); });
      if (it != clock.waiters.end()) {
        if (static_cast<std::size_t>(it - clock.waiters.begin()) < clock.requeue_at) --clock.requeue_at;
        Py_DECREF(it->future);
        clock.waiters.erase(it);
      } else if (clock.let_on > 0) {
        --clock.let_on;
      }
      throw;
    }
    if (clock.let_on > 0) --clock.let_on;
    if (!(thread_slice.spent && clock.loop == loop.ptr())) break;
    ++clock.late;
    ahead = true;
    future = py::none();
  }
  ++clock.served;
  co_return py::none();
}

}  // namespace

namespace {

// A step of the loop should stay within about 2 ms: the slice ends a little before that, leaving
// room for the unit in hand when it runs out and for the loop's own work around the step.
constexpr double kSliceSeconds = 0.0015;
constexpr double kMostGivenBack = 0.002;
// A pass looks at the offer once its time has come on the slice's clock, and at least once in this
// many passes: under a manual clock (a test's) the slice's clock says nothing of the system's, on
// which offers are timed.
constexpr unsigned kPassesPerOfferLook = 64;
// The most of a stay-out (the time a thread whose offers are taken stays out of the queue for the
// GIL) one step serves in place, while the loop waits for it; a longer one is the loop's own wait.
constexpr double kMostStayOutInStep = 0.001;

std::atomic<std::uint64_t> steps_ended_for_ready_work{0};

// Whether the running loop has callbacks ready to run (asyncio's loops keep them in `_ready`; a loop
// without one is taken to have none). No loop, or an error on its way out: treated as work ready.
bool LoopHasWorkReady() {
  if (PyErr_Occurred() != nullptr) return true;
  py::object loop = RunningLoopOrNone();
  if (loop.is_none()) return true;
  PyObject* ready = PyObject_GetAttrString(loop.ptr(), "_ready");
  if (ready == nullptr) {
    PyErr_Clear();
    return false;
  }
  const Py_ssize_t n = PyObject_Length(ready);
  Py_DECREF(ready);
  if (n < 0) PyErr_Clear();
  return n > 0;
}

// A loop that gives its passes this often lets the GIL go only for moments (its select finds the
// pass ready): a thread waiting for the GIL meanwhile would wait as long as the loop runs.
// The wait to get the GIL back after an offer is other threads' time, not this slice's: counted,
// it would spend the slice, and the thread would go into its loop's select as soon as it took the
// GIL back. The select lets the GIL go for a moment, which wakes the next waiter for nothing, and
// that waiter (the main thread after a sleep) starts its wait over at the back of the queue;
// beside a few busy threads, that happened at nearly every offer. Behind other busy threads of
// the package, the whole wait is theirs: each keeps the GIL for its own slice's units and offers
// it on, and a wait behind many of them runs past a step. Behind other code, a wait longer than a
// step (a thread busy in Python code keeps the GIL for a whole switch interval) counts beyond
// that, so the loop still comes round about as often as the GIL does.
//
// A stay-out is served in place only up to what a step can wait without its loop's other work
// waiting too long for it; a longer one ends the step, and the loop waits for it in its own select,
// where it still runs its other callbacks when their time comes (a sleep that ends meanwhile, a
// reply that arrives). Says how long the loop is to wait so (0: no such wait; below 0: end the step
// now, with no wait). A loop that has other work ready (a task whose sleep just ended) would not wait
// in its select: the offer first gives way to that work, ending the step, and is made when the loop
// comes back to this one. If the loop has work ready again then (a task that never waits), the
// thread would keep the GIL for it instead of staying out of the queue: the stay-out is served in
// place, and so are the loop's next ones until a stay-out finds it with nothing ready. Each ends the
// step (below 0), so that the work waiting runs before the next unit: the waits do not spend the
// slice, and a step that went on would keep that work (a task whose sleep ended while this one ran)
// waiting for every later stay-out of the step, for as long as the thread's offers are taken.
[[gnu::noinline]] double OfferAtPass(SliceHot& hot, double now) {
  hot.passes = 0;
  SliceClock& clock = *hot.clock;
  const double in_step = std::max(kMostStayOutInStep - clock.step_served, 0.0);
  LoopOffer at_pass;
  at_pass.most_in_place = in_step;
  at_pass.only_in_place = true;
  GilOffer offer = LetWaitingThreadsIn(at_pass);
  bool end_step = false;
  if (offer == GilOffer::kNotMade && at_pass.stay_out > 0) {
    // Due, with a stay-out longer than the step may serve.
    const bool ready = LoopHasWorkReady();
    if (!ready) clock.gave_way = false;  // a loop that waits: it gives way again next time
    if (ready && !clock.gave_way) {
      clock.gave_way = true;
      hot.offer_due = at_pass.next_due;
      return -1.0;
    }
    at_pass = LoopOffer{};
    at_pass.most_in_place = ready ? std::numeric_limits<double>::infinity() : in_step;
    offer = LetWaitingThreadsIn(at_pass);
    // Served in place while the loop's other work waits: the step ends now, so that work runs next.
    end_step = ready;
    if (end_step) steps_ended_for_ready_work.fetch_add(1, std::memory_order_relaxed);
  }
  hot.offer_due = at_pass.next_due;
  if (offer == GilOffer::kNotMade) return end_step ? -1.0 : 0.0;
  clock.step_served += at_pass.served;
  const double waited = std::max(telemetry::MonotonicSeconds() - now, 0.0);
  hot.start += offer == GilOffer::kBehindBusy ? waited : std::min(waited, kMostGivenBack);
  return end_step ? -1.0 : at_pass.stay_out;
}

// Ends the step for a stay-out of `seconds`: the slice is spent until a callback posted that long
// ahead begins the next one, and this loop waits for it in the queue. Until then the loop runs what
// else it has, and its select lets the GIL go while it has nothing.
[[gnu::noinline]] PyAwaiter StayOut(SliceHot& hot, double now, double seconds) {
  internal::StopIfTheEndBegan();
  SliceClock& clock = *hot.clock;
  py::object loop = RunningLoopOrNone();
  if (loop.is_none()) {
    hot.start = now;  // no loop to wait in: the bare yield is all a hand-stepped coroutine sees
    return Sleep(0.0);
  }
  internal::LeftForItsLoop();
  PyObject* end_stay_out = qo::py::Once([&] { return Steal(PyCFunction_New(&kEndStayOutDef, nullptr)); }).ptr();
  const std::uint64_t spend = ++clock.spends;
  loop.attr("call_later")(seconds, py::handle(end_stay_out), Steal(PyLong_FromUnsignedLongLong(spend)));
  hot.spent = true;
  clock.turn_after_spend = false;
  Py_XSETREF(clock.loop, py::object(loop).release().ptr());
  py::object future = loop.attr("create_future")();
  clock.waiters.push_back(SliceWaiter{py::object(future).release().ptr(), loop.ptr()});
  return PyAwaiter(WaitForSlice(std::move(loop), std::move(future)).ToPython());
}

// The slice ran out: the loop gets its pass.
[[gnu::noinline]] PyAwaiter SpendSlice(SliceHot& hot, double now) {
  internal::StopIfTheEndBegan();
  SliceClock& clock = *hot.clock;
  PyObject* begin_slice = qo::py::Once([&] { return Steal(PyCFunction_New(&kBeginSliceDef, nullptr)); }).ptr();
  py::object loop = RunningLoopOrNone();
  if (loop.is_none()) {
    hot.start = now;  // no loop to give a pass to: the bare yield is all a hand-stepped coroutine sees
    return Sleep(0.0);
  }
  internal::LeftForItsLoop();  // the end waits for it to come back from the loop's select
  loop.attr("call_soon")(py::handle(begin_slice));
  hot.spent = true;
  ++clock.spends;
  clock.turn_after_spend = false;
  clock.loop = py::object(loop).release().ptr();
  // Alone, this loop resumes right after the new slice begins; behind others it takes its place at
  // the end of the queue. The waiters let on here are woken after the callback that begins the next
  // slice was posted, so they resume in the new slice, first thing. A spend while earlier waiters
  // are let on but not yet resumed lets no more on: those resume into this spent slice and go back
  // ahead of the queue.
  if (clock.waiters.empty() && clock.let_on == 0) {
    // No burst in progress: the next one learns its own batch.
    clock.batch = 1;
    clock.released = clock.served = clock.late = 0;
    return Sleep(0.0);
  }
  py::object future = loop.attr("create_future")();
  clock.waiters.push_back(SliceWaiter{py::object(future).release().ptr(), loop.ptr()});
  if (clock.let_on == 0) LetOn(clock, loop.ptr());
  PostTurn(clock, loop);
  return PyAwaiter(WaitForSlice(std::move(loop), std::move(future)).ToPython());
}

// The slice is spent: the callback that begins the next one runs on the loop it was posted to; a
// loop that stopped before running it leaves the clock to whichever loop runs here now.
[[gnu::noinline]] PyAwaiter PassInSpentSlice(SliceHot& hot) {
  internal::StopIfTheEndBegan();
  py::object running = RunningLoopOrNone();
  if (running.ptr() == hot.clock->loop) return PyAwaiter(WaitForSlice(std::move(running), py::none()).ToPython());
  internal::RestartThreadSlice();
  return PyAwaiter::Ready(py::none());
}

}  // namespace

// Every unit of every sliced loop comes here: the common pass (the slice runs on, no offer due) is
// one thread-local look-up, one clock read and two comparisons.
PyAwaiter LoopSlicer::Pass() {
  SliceHot& hot = thread_slice;
  if (hot.clock == nullptr) [[unlikely]] MakeThreadSliceClock();
  if (hot.spent) return PassInSpentSlice(hot);
  // Read at every unit (a vDSO clock read, a few tens of nanoseconds), so a unit after the slice ran
  // out always gives the pass, whichever loop it belongs to. A reading before the slice's start (the
  // manual clock installed on another thread's behalf) begins the slice anew.
  const double now = telemetry::MonotonicSeconds();
  if (now < hot.start) hot.start = now;
  if (now >= hot.offer_due || ++hot.passes >= kPassesPerOfferLook) [[unlikely]] {
    const double stay_out = OfferAtPass(hot, now);
    if (stay_out > 0) return StayOut(hot, now, stay_out);
    if (stay_out < 0) return SpendSlice(hot, now);
  }
  if (now - hot.start < kSliceSeconds) return PyAwaiter::Ready(py::none());
  return SpendSlice(hot, now);
}

std::uint64_t StepsEndedForReadyWork() { return steps_ended_for_ready_work.load(std::memory_order_relaxed); }

}  // namespace qo::py
