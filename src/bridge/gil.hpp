// Letting go of the GIL around work that needs no Python, and taking it (back) on any thread.
//
// A thread that waits for the GIL while the interpreter finalises is ended by Python (up to 3.13,
// by pthread_exit: a forced unwind of its stack). Ended from a destructor that takes the GIL back
// (pybind11's gil_scoped_release), the unwind leaves a noexcept function and the C++ runtime
// aborts the process; let on, it would run the destructors of every frame above, which drop Python
// references without the GIL while the interpreter is torn down. These guards take the GIL so that
// such a thread stops where it stands instead: it waits, never to run again (as Python 3.14 itself
// leaves such threads), and the process exits around it. A thread stopped so holds no GIL; the
// code that released the GIL holds no lock of the package's when it takes it back (the rule of
// every GIL wait: take a C++ lock only after the GIL, never wait for the GIL holding one).
//
//   { ReleasedGil released; work(); }   // in place of py::gil_scoped_release
//   { HeldGil gil; python(); }          // in place of py::gil_scoped_acquire, on any thread
//
// Concurrency: ReleasedGil on a thread holding the GIL; HeldGil on any thread.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstdint>
#include <utility>

namespace qo::py {

// Whether the interpreter is shutting down, or has ended (any thread; no GIL needed): once the
// interpreter that imported the package has finalised, for good, even when the process starts
// another. Code on foreign threads checks it before touching Python. It and the takes below are
// counted where the interpreter's end is kept (OneInterpreterAProcess, async_completion.cpp).
bool IsFinalizing();

namespace internal {
// A thread's take of the GIL with a thread state of the interpreter that imported the package
// (PyEval_RestoreThread, PyGILState_Ensure), between the two calls. That interpreter's end waits for
// every take under way to be over (taken, or the thread ended by the finalising interpreter) before
// it lets Py_FinalizeEx return, and a take that begins after its end is refused: a thread of the
// first interpreter then never takes the GIL of an interpreter the process starts next, with a thread
// state that was freed (nor makes a state in it). False when refused: the caller stops the thread where
// it stands (StopHere). A take ends with EndGilTake once the GIL is held, or when the thread is stopped
// inside it (StopHere calls EndGilTakeOnStop). Any thread, no GIL.
bool BeginGilTake() noexcept;
void EndGilTake() noexcept;
void EndGilTakeOnStop() noexcept;

// Waits forever: where a thread the finalising interpreter ends stays until the process exits.
[[noreturn]] void StopHere();
// PyEval_RestoreThread(state), or, when the interpreter ends the thread instead, a wait forever.
void RestoreThreadOrStop(PyThreadState* state) noexcept;
// PyGILState_Ensure(), or, when the interpreter ends the thread instead, a wait forever.
PyGILState_STATE EnsureGilOrStop() noexcept;
}  // namespace internal

// Makes the calling thread stop where it stands when the ending interpreter ends it, wherever it is:
// inside Python code the package called (the eval loop gives the GIL up and asks for it back at
// any bytecode), or in the package's own wait for the GIL. Without it the forced unwind of that end
// runs the cleanups of every C++ frame on the thread's stack, and those drop Python references
// without the GIL while the interpreter is torn down. The thread is marked once, on its first
// passage through any way in from Python (every bound function and method, every type slot of the
// package: entry_marks.hpp) or the bridge's own entries (a coroutine step, a GIL guard, a slice, a
// pool's thread); the mark costs a thread-local test after that. Any thread, GIL or not.
namespace internal {
// Set once the thread is marked. A thread-local of the C kind: its test is a load from the thread's
// block, with no initialiser or destructor to look for first. Initial-exec: the extension's
// thread-locals sit in the static block already (the coroutine frame pool's are initial-exec), so
// the load is one instruction off the thread pointer rather than a call into the dynamic loader.
extern __thread bool thread_marked [[gnu::tls_model("initial-exec")]];
void MarkThread();
}  // namespace internal
inline void StopAtInterpreterEnd() {
  if (!internal::thread_marked) [[unlikely]] internal::MarkThread();
}

// Lets a thread that waits for the GIL take it. A thread that lets the GIL go only for moments (an
// event loop whose select finds a callback ready, a worker hand-off of a few microseconds) wakes a
// waiting thread each time, and takes the GIL back before that thread runs: the waiter starts its
// wait for a switch over and never asks the holder to drop the GIL, so it can wait for as long as the
// busy thread goes on. Called where a busy loop comes round (a spent slice, a drain of completions),
// this lets the GIL go for long enough that a waiting thread takes it: at most once a switch interval
// (sys.getswitchinterval()) a thread, and only while the interpreter has another thread. A thread
// whose offers are taken and that waits long to get the GIL back stays out for longer, so that the
// queue for the GIL stays short enough for a newcomer to be let in within a switch interval.
// While another thread runs a cyclic collection, whose finalisers may let the GIL go for moments,
// the caller gives the GIL back to that thread until the collection ends (a couple of milliseconds at
// most a call), whether an offer is due or not.
// Says whether it let the GIL go (and so waited to get it back), and behind whom it waited.
// REQUIRES: the GIL.
enum class GilOffer {
  kNotMade,     // the GIL stayed with the caller
  kMade,        // let go; the wait to get it back was behind other code, or behind nobody
  kBehindBusy,  // let go; another thread busy in the package came round (a pass, a drain) meanwhile
};
GilOffer LetWaitingThreadsIn();

// The same, made where a loop comes round (a slice's pass), which can serve part of a stay-out as
// its loop's own wait instead of in place, where it would hold the step that made the offer.
// Times in seconds; `next_due` on the system's monotonic clock (what CLOCK_MONOTONIC reads).
struct LoopOffer {
  double most_in_place = 0;  // in: the most of a stay-out the offer may serve in place
  bool only_in_place = false;  // in: make no offer when its stay-out is longer (and say so in stay_out)
  double next_due = 0;       // out: before this, the thread's next call makes no offer
  double served = 0;         // out: the stay-out it served in place
  double stay_out = 0;       // out: the stay-out it left to the caller (0 when none)
  // in: called (with `before_arg`) just before the GIL goes out, and only when it does: a loop that
  // borrows what other code could free takes its references there. What it throws ends the offer.
  void (*before_letting_go)(void*) = nullptr;
  void* before_arg = nullptr;
};
GilOffer LetWaitingThreadsIn(LoopOffer& offer);

namespace internal {
// Called by the package's atexit function, on the thread ending the interpreter, before the end
// begins: every other thread busy in the package's loops as the end began (one that came round in
// LetWaitingThreadsIn lately, or handed its loop a pass it is not back from) stops at its next round
// from now on, holding no GIL, until the process exits, and this waits (without the GIL, a second at
// most) for those to stop. A thread busy in the package then never waits for the GIL in Python's own
// code as the interpreter ends, where one left unrun until the process starts another interpreter
// would take that one's GIL with a freed thread state. The calling thread goes on (the atexit
// functions after the package's may use it), and so does a thread that was not busy so (its rounds
// begin only after that wait, or came last well before the end: work handed to it by those
// functions, which may wait for it): it finishes its calls.
// REQUIRES: the GIL.
void StopBusyThreadsAtTheEnd();
// Set once StopBusyThreadsAtTheEnd has begun, for good. Read where a word's load is all a check may
// cost (every free of a record: OfferWhileFreeing, gil_turns.hpp).
extern std::atomic<bool> stopping_rounds;
inline bool TheEndBegan() noexcept { return stopping_rounds.load(std::memory_order_relaxed); }
// Stops the calling thread there, as a round of the busy loops does, once StopBusyThreadsAtTheEnd has
// begun (unless it is the thread ending the interpreter, or one not busy as the end began). Called where a sliced loop hands its loop a
// pass (a spent slice, a stay-out) without a round: the loop's select is where a thread left unrun
// past the end would take the next interpreter's GIL. REQUIRES: the GIL.
void StopIfTheEndBegan();
// The calling thread, busy in the package, comes round in one of its loops without making an offer
// (a loop that has not held the GIL long yet, gil_turns.hpp): as at an offer, it stops there once
// StopBusyThreadsAtTheEnd has begun, and otherwise counts as having come round now. While another
// thread runs a cyclic collection, it lets the GIL go to that thread first, as an offer does (gil.cpp).
// Says whether it let the GIL go; `offer`'s before_letting_go, when given, is called before it does.
// REQUIRES: the GIL.
bool CameRound(LoopOffer* offer = nullptr);
// Says that the calling thread, busy in the package, hands its loop a pass (a spent slice, a
// stay-out) and comes back (BackFromItsLoop) once the loop has run: an end that begins meanwhile
// waits for it (within the end's second), however long the system leaves it unrun in the loop's
// select. REQUIRES: the GIL.
void LeftForItsLoop();
// The calling thread came back from its loop's pass: it stops there once StopBusyThreadsAtTheEnd has
// begun (unless it is the thread ending the interpreter, or one not busy as the end began), and
// otherwise counts as having come round now. REQUIRES: the GIL.
void BackFromItsLoop();
}  // namespace internal

// How many offers LetWaitingThreadsIn made in the process, and how many another thread took (for tests).
std::pair<std::uint64_t, std::uint64_t> GilOfferCounts();

// How many steps of sliced loops ended at a stay-out served in place while their loop had other work
// ready, so that the work ran next (async_slice.cpp; for tests).
std::uint64_t StepsEndedForReadyWork();

// For tests: the calling thread's offers are taken behind busy threads of the package, and its next
// stays out `seconds` past its pause.
void SetGilStayOutForTesting(double seconds);

class ReleasedGil {
 public:
  ReleasedGil() : state_((StopAtInterpreterEnd(), PyEval_SaveThread())) {}
  ~ReleasedGil() { internal::RestoreThreadOrStop(state_); }
  ReleasedGil(const ReleasedGil&) = delete;
  ReleasedGil& operator=(const ReleasedGil&) = delete;

 private:
  PyThreadState* state_;
};

class HeldGil {
 public:
  HeldGil() : state_((StopAtInterpreterEnd(), internal::EnsureGilOrStop())) {}
  ~HeldGil() { PyGILState_Release(state_); }
  HeldGil(const HeldGil&) = delete;
  HeldGil& operator=(const HeldGil&) = delete;

 private:
  PyGILState_STATE state_;
};

}  // namespace qo::py
