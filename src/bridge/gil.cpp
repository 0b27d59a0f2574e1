#include "bridge/gil.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <exception>
#include <limits>

#include "bridge/error.hpp"
#include "lib/telemetry/clock.hpp"

#include <unistd.h>

#if defined(__GLIBC__)
#include <pthread.h>
#endif

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

namespace qo::py::internal {

// The thread is being ended by the finalising interpreter: it stays here, holding nothing, until
// the process exits. Leaving would finish the forced unwind (destructors dropping Python references
// with no GIL) or, swallowed, abort the process.
[[noreturn]] void StopHere() {
  EndGilTakeOnStop();
  for (;;) pause();
}

// Either refused at once (the interpreter that imported the package has ended: the state is freed,
// and a GIL there now is another interpreter's) or counted until taken, which that end waits for.
void RestoreThreadOrStop(PyThreadState* state) noexcept {
  if (!BeginGilTake()) StopHere();
#if defined(__GLIBCXX__)
  try {
    PyEval_RestoreThread(state);
  } catch (const abi::__forced_unwind&) {
    StopHere();
  }
#else
  PyEval_RestoreThread(state);
#endif
  EndGilTake();
}

PyGILState_STATE EnsureGilOrStop() noexcept {
  if (!BeginGilTake()) StopHere();
  PyGILState_STATE state;
#if defined(__GLIBCXX__)
  try {
    state = PyGILState_Ensure();
  } catch (const abi::__forced_unwind&) {
    StopHere();
  }
#else
  state = PyGILState_Ensure();
#endif
  EndGilTake();
  return state;
}

}  // namespace qo::py::internal

namespace qo::py {

void StopIfThreadEnded() noexcept {
#if defined(__GLIBCXX__)
  try {
    throw;
  } catch (const abi::__forced_unwind&) {
    internal::StopHere();
  } catch (...) {
  }
#endif
}

std::exception_ptr CurrentError() {
  std::exception_ptr caught = std::current_exception();
  if (!caught) StopIfThreadEnded();  // none held: a foreign exception, such as a forced unwind
  return caught;
}

}  // namespace qo::py

namespace qo::py {

#if defined(__GLIBC__)
// glibc runs a thread's registered cleanup buffers from the unwind's stop function, before the
// cleanups of the frame that holds the buffer: one that lies outside the thread's stack counts as
// left by the very first frame, so its routine runs before any frame's cleanup. The old interface
// that registers such a buffer is still exported (the headers no longer declare it).
extern "C" {
void _pthread_cleanup_push(struct _pthread_cleanup_buffer* buffer, void (*routine)(void*), void* arg);
void _pthread_cleanup_pop(struct _pthread_cleanup_buffer* buffer, int execute);
}

namespace {

// The package's own reading, which stays true once the interpreter that imported it has ended: a
// thread that interpreter unwinds late, after another interpreter of the process has begun (and
// cleared its own flag), still stops where it stands.
bool InterpreterEnding() { return IsFinalizing(); }

// Runs first when the thread is unwound (pthread_exit, cancellation): when the interpreter is ending,
// that is its end of a thread that asked for the GIL back, and the thread stays here.
void StopIfInterpreterEnds(void*) {
  if (InterpreterEnding()) internal::StopHere();
}

// The thread's buffer, on the heap (outside its stack). Taken off again when the thread ends
// normally: nothing registered after it is left by then.
struct EndStop {
  _pthread_cleanup_buffer* buffer = nullptr;
  ~EndStop() {
    if (buffer == nullptr) return;
    _pthread_cleanup_pop(buffer, 0);
    delete buffer;
  }
};

}  // namespace

namespace internal {
__thread bool thread_marked [[gnu::tls_model("initial-exec")]] = false;

void MarkThread() {
  thread_local EndStop stop;
  thread_marked = true;
  if (stop.buffer != nullptr) return;
  stop.buffer = new _pthread_cleanup_buffer{};
  _pthread_cleanup_push(stop.buffer, &StopIfInterpreterEnds, nullptr);
}
}  // namespace internal
#else
namespace internal {
__thread bool thread_marked [[gnu::tls_model("initial-exec")]] = false;
void MarkThread() { thread_marked = true; }
}  // namespace internal
#endif

// Set by the interpreter's end (the package's atexit function), with the thread that runs it, which
// goes on: the atexit functions that run after the package's may use the package on it.
std::atomic<bool> internal::stopping_rounds{false};

namespace {

// Whether a thread other than the caller has a thread state in the caller's interpreter: the list's
// head is another's, or the caller's own state has a next. Only the caller's own state is read
// through (it lives while the caller runs), never another thread's, which its thread may be freeing.
// The interpreter links a new state without the GIL (under a lock of its own, from 3.12, and a C
// thread's PyGILState_Ensure does so), with the state's link set before it is made the head, so the
// two reads see the list as it was or with the new state in it: an answer one thread behind costs
// one offer made or missed, and the next offer sees the list as it is.
bool AnotherThreadExists(PyThreadState* self) {
  PyThreadState* head = PyInterpreterState_ThreadHead(PyThreadState_GetInterpreter(self));
  if (head != self) return head != nullptr;
  return PyThreadState_Next(self) != nullptr;
}

// The interpreter's switch interval (sys.getswitchinterval()), read again by the next offer (or the
// next check of whether one is due, by a thread alone) once the reading is this old on the package's
// clock, or once it was taken with the interpreter's threads otherwise than they are now (the caller
// alone, or beside others): a change (sys.setswitchinterval) takes effect within that time, and an
// offer's test of its gap calls no Python code. A program that lowers the interval alone and then
// starts a thread gets its first offers spaced by the new one: a reading its lone checks took just
// before the change is not kept for the thread's offers. Process-wide, as the interval is the
// interpreter's.
constexpr double kIntervalReadEvery = 0.05;
std::atomic<std::int64_t> interval_nanos{5'000'000};
std::atomic<double> interval_read_at{-std::numeric_limits<double>::infinity()};
std::atomic<bool> interval_read_alone{false};

// REQUIRES: the GIL, no error set.
void RefreshSwitchInterval(bool alone) {
  const double now = qo::telemetry::MonotonicSeconds();
  const double age = now - interval_read_at.load(std::memory_order_relaxed);
  // A clock set back (a test's) reads again.
  if (alone == interval_read_alone.load(std::memory_order_relaxed) && age >= 0 && age < kIntervalReadEvery) return;
  interval_read_at.store(now, std::memory_order_relaxed);
  interval_read_alone.store(alone, std::memory_order_relaxed);
  // Held across the call: the name is the sys module's, which the call (or a thread it lets in)
  // may rebind, dropping the one reference the borrowed look-up had.
  PyObject* get_interval = Py_XNewRef(PySys_GetObject("getswitchinterval"));
  if (get_interval == nullptr) return;
  PyObject* value = PyObject_CallNoArgs(get_interval);
  Py_DECREF(get_interval);
  const double seconds = value != nullptr ? PyFloat_AsDouble(value) : -1.0;
  Py_XDECREF(value);
  if (PyErr_Occurred() != nullptr) PyErr_Clear();
  if (seconds > 0 && seconds < 1.0) interval_nanos.store(static_cast<std::int64_t>(seconds * 1e9), std::memory_order_relaxed);
}

struct GilOffers {
  std::chrono::steady_clock::time_point last{};  // the last offer's end (or its check, when none was made)
  bool taken = false;  // the last offer was taken: another thread waits for the GIL
  bool behind_busy = false;  // and the wait to get it back was behind threads busy in the package
  std::chrono::nanoseconds away{0};  // how long the next taken offer stays out past its pause
  int slot = -1;  // the thread's busy slot, once it came round
  bool late_at_the_end = false;  // came round first after the end had begun: never stopped at a round
};

// What a thread woken by the release needs to be scheduled and take the GIL, when it was running
// a moment ago.
constexpr long kOfferNanos = 50'000;
// While offers are taken, what it may need: a thread that has waited a while is woken on a
// processor that went idle, which takes a virtual machine a few hundred microseconds. An offer the
// woken thread misses wakes it for nothing, and it starts its wait over at the back of the queue.
// The holder waits for the GIL anyway when the offer is taken, so the longer pause costs only when
// the taker gives the GIL back sooner.
constexpr long kTakenOfferNanos = 300'000;
// While offers are taken, a thread's next comes this long after it took the GIL back: a holder that
// keeps the GIL for whole slices while others wait would give each of them one turn in as many
// slices as there are threads.
constexpr auto kTakenGap = std::chrono::microseconds(500);
// Half that when the wait to get it back was behind other threads busy in the package: a newcomer
// that joins their queue waits a turn of each thread ahead of it. Behind a thread of other code (a
// pure-Python loop keeps the GIL for a whole switch interval at each turn), a shorter turn would only
// hand that thread a larger share.
constexpr auto kBusyTakenGap = std::chrono::microseconds(250);
// A take of a free GIL is a few hundred nanoseconds; one that waited on a thread that took it, more.
constexpr auto kTakenAfter = std::chrono::microseconds(20);
// A thread that waits for the GIL starts its wait over, at the back of the queue, every switch
// interval: one that has to wait behind more threads than pass in that time waits on and on. A
// busy thread whose offer was taken, and that waited while other busy threads of the package took
// the GIL back from their own offers, measures the queue by its own wait to get the GIL back;
// past this, it stays out of the queue for longer at its next offer, so that the queue a newcomer
// joins stays short. The threads that stay out leave enough in the queue to keep the GIL in use. A
// wait behind threads of other code (a pure-Python loop that keeps the GIL for whole switch
// intervals) is no queue of the package's: staying out would only give them its turns.
constexpr auto kQueueTarget = std::chrono::microseconds(300);
// Each taken offer moves the stay-out by half the wait's excess over the target (down when the
// wait was shorter), within 0 and this (well under a second, the pause's field).
constexpr auto kMostAway = std::chrono::milliseconds(100);

std::atomic<std::uint64_t> offers_made{0}, offers_taken{0};

// How long after the last offer (or its check) the next may be made.
std::chrono::nanoseconds OfferGap(const GilOffers& offers) {
  if (!offers.taken) return std::chrono::nanoseconds(interval_nanos.load(std::memory_order_relaxed));
  return offers.behind_busy ? kBusyTakenGap : kTakenGap;
}

double Seconds(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// How many times a thread took the GIL back after an offer.
std::atomic<std::uint64_t> offer_returns{0};
// How many times a thread busy in the package came round to an offer (a slice's pass once an offer
// may be due, a drain of completions): a thread that finds it moved on while it waited for the GIL
// waited behind package work, since a busy thread looks at least once a turn. Written only with the
// GIL held, so a load and a store do.
std::atomic<std::uint64_t> package_rounds{0};

thread_local GilOffers thread_offers [[gnu::tls_model("initial-exec")]];

// The threads that come round in the package's busy loops (every LetWaitingThreadsIn), each with the
// time of its last round, so that the interpreter's end can let those still busy stop first: a slot
// a thread, taken at its first round and kept (threads past the last share the spare one). A thread
// that waits for the GIL in Python's own code (its loop's select, the eval loop's switch) when the
// interpreter ends is ended by the interpreter only if it runs again before the end is over: one the
// system does not run until the process has started another interpreter takes that one's GIL with
// the thread state the first freed. Stopped at its next round before the end begins, it never waits
// there.
constexpr int kBusySlots = 256;
constexpr std::int64_t kStopped = std::numeric_limits<std::int64_t>::min();  // stopped, or never came round
struct alignas(64) BusySlot {
  std::atomic<std::int64_t> last_round{kStopped};
  std::atomic<bool> in_its_loop{false};  // handed its loop a pass and not back from it yet
  std::atomic<bool> late{false};  // its thread's work began after the end did: the end waits not for it
};
BusySlot busy_slots[kBusySlots + 1];
std::atomic<int> busy_slots_taken{0};
using internal::stopping_rounds;
std::atomic<PyThreadState*> ending_thread{nullptr};
// While the package's atexit function waits for the busy threads to stop, and when it began. The
// threads stopped are those busy in the package as the end began: their rounds came often then. A
// thread whose rounds begin only later was handed its work by the code that runs after that function
// (an atexit function registered before the import, which may wait for it): stopped, it would never
// finish, and whoever waits for it would wait for good. It finishes its calls instead, as a thread
// that calls the package without coming round does; the interpreter's own end stops it later, as it
// stops every thread that asks for the GIL then.
std::atomic<bool> waiting_for_busy{false};
std::atomic<std::int64_t> end_began_at{0};
// How recent a thread's last round must be for the end to wait for its next (a thread busy in the
// package comes round within a few switch intervals, even behind many others and under load), and
// the longest the end waits in all.
constexpr auto kBusyWithin = std::chrono::milliseconds(100);
constexpr auto kStopWithin = std::chrono::seconds(1);

int TakeBusySlot() {
  const int taken = busy_slots_taken.fetch_add(1, std::memory_order_relaxed);
  return taken < kBusySlots ? taken : kBusySlots;
}

std::int64_t SteadyNanos(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Whether the calling thread, come round once the end has begun, was busy in the package as it began:
// it handed its loop a pass and is not back from it yet (this may be its way back), or (while the end
// waits for the busy threads) its last round was recent when the end began. Threads past the last slot share one, and count as busy.
// Asked once a thread: a thread found late goes on for good, through the passes its own loop is handed.
bool BusyAsTheEndBegan(GilOffers& offers) {
  if (offers.late_at_the_end) return false;
  const int slot = offers.slot;
  bool busy = slot >= kBusySlots;
  if (slot >= 0 && !busy) {
    const BusySlot& mine = busy_slots[slot];
    busy = mine.in_its_loop.load(std::memory_order_relaxed) ||
           (waiting_for_busy.load(std::memory_order_acquire) &&
            mine.last_round.load(std::memory_order_relaxed) >
                end_began_at.load(std::memory_order_relaxed) - std::chrono::nanoseconds(kBusyWithin).count());
  }
  if (busy) return true;
  offers.late_at_the_end = true;
  if (slot >= 0) busy_slots[slot].late.store(true, std::memory_order_relaxed);  // the end waits not for it
  return false;
}

// REQUIRES: the GIL. Stops the thread here, holding no GIL, unless it is the one ending the
// interpreter or one whose work began after the end did (BusyAsTheEndBegan). No lock of the
// package's is held at a round (the rule of every GIL wait).
void StopRoundUnlessEnding(GilOffers& offers) {
  PyThreadState* self = PyThreadState_Get();
  if (self == ending_thread.load(std::memory_order_acquire)) return;
  if (!BusyAsTheEndBegan(offers)) return;
  const int slot = offers.slot;
  if (slot >= 0) busy_slots[slot].last_round.store(kStopped, std::memory_order_release);
  PyEval_SaveThread();
  internal::StopHere();
}

// A collection elsewhere. The cyclic collector runs the finalisers of what it found on the thread
// whose allocation began it, one after another, and no other thread collects until it is done. A
// finaliser that lets the GIL go (a sleep, a lock, I/O) hands it to a waiting thread each time, and the
// collecting thread waits a whole switch interval to get it back: one finaliser a switch interval,
// while the threads that took it make garbage the collection cannot end on. The package's busy threads
// give the GIL back at their next round instead, for as long as the collection lasts (a wait of at most
// kCollectionWaitNanos a round, without the GIL), so that a collection with finalisers that sleep ends
// about as soon as it would with the thread alone. Only for the first kMostGivenToCollection of a
// collection: a finaliser that blocks for long (a join, a read) would otherwise slow every busy thread
// of the package to a wait a round for as long. The phase comes from gc.callbacks.
std::atomic<unsigned long> collecting_thread{0};  // the thread running a collection, or 0
std::atomic<std::int64_t> collection_began{0};  // steady clock
constexpr std::int64_t kCollectionWaitNanos = 2'000'000;
constexpr std::int64_t kMostGivenToCollection = 2'000'000'000;
constexpr long kCollectionLookNanos = 20'000;

PyObject* CollectionPhase(PyObject*, PyObject* const* args, Py_ssize_t n) {
  if (n >= 1 && PyUnicode_Check(args[0])) {
    const bool starts = PyUnicode_CompareWithASCIIString(args[0], "start") == 0;
    if (starts) collection_began.store(SteadyNanos(std::chrono::steady_clock::now()), std::memory_order_relaxed);
    collecting_thread.store(starts ? PyThread_get_thread_ident() : 0, std::memory_order_relaxed);
  }
  Py_RETURN_NONE;
}
PyMethodDef kCollectionPhaseDef{"_quarlo_collection_phase", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&CollectionPhase)), METH_FASTCALL, nullptr};
bool phase_watched = false;

// REQUIRES: the GIL, no error set.
void WatchCollections() {
  phase_watched = true;
  PyObject* gc = PyImport_ImportModule("gc");
  PyObject* callbacks = gc != nullptr ? PyObject_GetAttrString(gc, "callbacks") : nullptr;
  PyObject* fn = callbacks != nullptr ? PyCFunction_New(&kCollectionPhaseDef, nullptr) : nullptr;
  if (fn != nullptr && PyList_Check(callbacks)) PyList_Append(callbacks, fn);
  Py_XDECREF(fn);
  Py_XDECREF(callbacks);
  Py_XDECREF(gc);
  if (PyErr_Occurred() != nullptr) PyErr_Clear();
}

// The hook a loop that borrows what other code could free takes its references in (LoopOffer), called
// before any way the GIL goes out here, or other code runs.
void BeforeLettingGo(LoopOffer* offer) {
  if (offer != nullptr && offer->before_letting_go != nullptr) offer->before_letting_go(offer->before_arg);
}

// The watch, set up at a thread's first round: says whether that ran Python code now (an import of gc,
// which may let the GIL go). REQUIRES: the GIL.
bool WatchCollectionsOnce(LoopOffer* offer) {
  if (phase_watched) [[likely]] return false;
  if (PyErr_Occurred() != nullptr) return false;
  BeforeLettingGo(offer);  // the watch imports gc, which may run other code
  WatchCollections();
  return true;
}

// REQUIRES: the GIL. Says whether the GIL went out.
bool GiveWayToCollection(std::int64_t now, LoopOffer* offer) {
  const unsigned long collector = collecting_thread.load(std::memory_order_relaxed);
  if (collector == 0 || collector == PyThread_get_thread_ident()) [[likely]] return false;
  if (now - collection_began.load(std::memory_order_relaxed) > kMostGivenToCollection) return false;
  BeforeLettingGo(offer);
  const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(kCollectionWaitNanos);
  PyThreadState* state = PyEval_SaveThread();
  while (collecting_thread.load(std::memory_order_relaxed) == collector && std::chrono::steady_clock::now() < until) {
    timespec pause{0, kCollectionLookNanos};
    nanosleep(&pause, nullptr);
  }
  internal::RestoreThreadOrStop(state);
  return true;
}

}  // namespace

void internal::StopIfTheEndBegan() {
  if (stopping_rounds.load(std::memory_order_relaxed)) [[unlikely]] StopRoundUnlessEnding(thread_offers);
}

void internal::LeftForItsLoop() {
  const int slot = thread_offers.slot;
  if (slot < 0) return;
  busy_slots[slot].in_its_loop.store(true, std::memory_order_relaxed);
  busy_slots[slot].last_round.store(SteadyNanos(std::chrono::steady_clock::now() + kStopWithin),
                                    std::memory_order_relaxed);
}

void internal::BackFromItsLoop() {
  GilOffers& offers = thread_offers;
  if (stopping_rounds.load(std::memory_order_relaxed)) [[unlikely]] StopRoundUnlessEnding(offers);
  const int slot = offers.slot;
  if (slot < 0) return;
  busy_slots[slot].in_its_loop.store(false, std::memory_order_relaxed);
  busy_slots[slot].last_round.store(SteadyNanos(std::chrono::steady_clock::now()), std::memory_order_relaxed);
}

namespace {
// Whether a thread other than `own` (a slot) came round lately, or handed its loop a pass it is not
// back from, and has not stopped.
bool AnyBusyThread(int slots, int own, std::chrono::steady_clock::time_point now) {
  const std::int64_t recent = SteadyNanos(now - kBusyWithin);
  for (int i = 0; i < slots; ++i) {
    if ((i == own && own < kBusySlots) || busy_slots[i].late.load(std::memory_order_relaxed)) continue;
    if (busy_slots[i].last_round.load(std::memory_order_acquire) > recent) return true;
  }
  return false;
}

// Waits (without the GIL, kStopWithin at most) for the threads whose last round is recent to stop.
// With none, the GIL stays with the caller: beside threads that pass it among themselves (Python code,
// plain calls of the package), taking it back can wait for hundreds of milliseconds.
void WaitForBusyThreads(int own) {
  const int slots = std::min(busy_slots_taken.load(std::memory_order_acquire), kBusySlots + 1);
  const auto until = std::chrono::steady_clock::now() + kStopWithin;
  if (!AnyBusyThread(slots, own, std::chrono::steady_clock::now())) return;
  ReleasedGil released;  // the busy threads take it to come round
  for (;;) {
    timespec pause{0, 500'000};
    nanosleep(&pause, nullptr);
    const auto now = std::chrono::steady_clock::now();
    if (now >= until || !AnyBusyThread(slots, own, now)) return;
  }
}
}  // namespace

void internal::StopBusyThreadsAtTheEnd() {
  ending_thread.store(PyThreadState_Get(), std::memory_order_release);
  end_began_at.store(SteadyNanos(std::chrono::steady_clock::now()), std::memory_order_relaxed);
  waiting_for_busy.store(true, std::memory_order_release);
  stopping_rounds.store(true, std::memory_order_seq_cst);
  WaitForBusyThreads(thread_offers.slot);
  waiting_for_busy.store(false, std::memory_order_release);
}

bool internal::CameRound(LoopOffer* offer) {
  GilOffers& offers = thread_offers;
  if (stopping_rounds.load(std::memory_order_relaxed)) [[unlikely]] StopRoundUnlessEnding(offers);
  if (offers.slot < 0) [[unlikely]] offers.slot = TakeBusySlot();
  const std::int64_t now = SteadyNanos(std::chrono::steady_clock::now());
  busy_slots[offers.slot].last_round.store(now, std::memory_order_relaxed);
  const bool watched_now = WatchCollectionsOnce(offer);
  return GiveWayToCollection(now, offer) || watched_now;
}

GilOffer LetWaitingThreadsIn(LoopOffer& offer) {
  GilOffers& offers = thread_offers;
  if (stopping_rounds.load(std::memory_order_relaxed)) [[unlikely]] StopRoundUnlessEnding(offers);
  offer.served = offer.stay_out = 0;
  const auto now = std::chrono::steady_clock::now();
  if (offers.slot < 0) [[unlikely]] offers.slot = TakeBusySlot();
  busy_slots[offers.slot].last_round.store(SteadyNanos(now), std::memory_order_relaxed);
  const bool watched_now = WatchCollectionsOnce(&offer);
  if (GiveWayToCollection(SteadyNanos(now), &offer)) {
    offers.last = std::chrono::steady_clock::now();
    offer.next_due = Seconds(offers.last + OfferGap(offers));
    return GilOffer::kBehindBusy;
  }
  if (now - offers.last < OfferGap(offers)) {
    offer.next_due = Seconds(offers.last + OfferGap(offers));
    return watched_now ? GilOffer::kMade : GilOffer::kNotMade;  // the watch's import may have let it go
  }
  const std::uint64_t rounds = package_rounds.load(std::memory_order_relaxed) + 1;
  package_rounds.store(rounds, std::memory_order_relaxed);
  offers.last = now;
  offer.next_due = Seconds(now + OfferGap(offers));
  PyThreadState* self = PyThreadState_Get();
  // An error on its way out is not for this to run code under.
  if (PyErr_Occurred() != nullptr) return GilOffer::kNotMade;
  if (!AnotherThreadExists(self)) {
    offers.taken = false;
    // Read here too: a thread alone since it set a shorter interval would otherwise space its checks
    // by the old one, and a thread started then would wait that long for its first offer.
    RefreshSwitchInterval(/*alone=*/true);
    offer.next_due = Seconds(now + OfferGap(offers));
    return GilOffer::kNotMade;
  }
  if (offer.only_in_place && offers.taken && static_cast<double>(offers.away.count()) * 1e-9 > offer.most_in_place) {
    offers.last -= OfferGap(offers);  // still due at the next call
    offer.next_due = Seconds(now);
    offer.stay_out = static_cast<double>(offers.away.count()) * 1e-9;
    return GilOffer::kNotMade;
  }
  RefreshSwitchInterval(/*alone=*/false);
  offers_made.fetch_add(1, std::memory_order_relaxed);
  // The stay-out is served in place only within what the caller allows; the rest is the caller's.
  long pause_nanos = kOfferNanos;
  if (offers.taken) {
    pause_nanos = kTakenOfferNanos;
    const double away = static_cast<double>(offers.away.count()) * 1e-9;
    if (away <= offer.most_in_place) {
      pause_nanos += static_cast<long>(offers.away.count());
      offer.served = away;
    } else {
      offer.stay_out = away;
    }
  }
  if (offer.before_letting_go != nullptr) offer.before_letting_go(offer.before_arg);
  PyThreadState* state = PyEval_SaveThread();
  timespec pause{0, pause_nanos};
  nanosleep(&pause, nullptr);
  const auto before = std::chrono::steady_clock::now();
  const std::uint64_t returns_before = offer_returns.load(std::memory_order_relaxed);
  internal::RestoreThreadOrStop(state);
  // Other busy threads of the package took the GIL back from their own offers while this one waited.
  const bool behind_busy = offer_returns.fetch_add(1, std::memory_order_relaxed) != returns_before;
  offers.last = std::chrono::steady_clock::now();
  const auto waited = offers.last - before;
  offers.taken = waited > kTakenAfter;
  if (offers.taken) {
    offers_taken.fetch_add(1, std::memory_order_relaxed);
    const std::chrono::nanoseconds excess = behind_busy ? waited - kQueueTarget : -kQueueTarget;
    offers.away = std::clamp<std::chrono::nanoseconds>(offers.away + excess / 2, std::chrono::nanoseconds(0),
                                                       kMostAway);
  } else {
    offers.away = std::chrono::nanoseconds(0);
  }
  offers.behind_busy = package_rounds.load(std::memory_order_relaxed) != rounds;
  offer.next_due = Seconds(offers.last + OfferGap(offers));
  return offers.behind_busy ? GilOffer::kBehindBusy : GilOffer::kMade;
}

GilOffer LetWaitingThreadsIn() {
  LoopOffer offer;
  offer.most_in_place = std::numeric_limits<double>::infinity();
  return LetWaitingThreadsIn(offer);
}

void SetGilStayOutForTesting(double seconds) {
  GilOffers& offers = thread_offers;
  offers.taken = offers.behind_busy = true;
  // Within 0 and the longest stay-out before the conversion (NaN reads as 0).
  const double bounded = seconds > 0 ? std::min(seconds, std::chrono::duration<double>(kMostAway).count()) : 0.0;
  offers.away = std::chrono::nanoseconds(static_cast<std::int64_t>(bounded * 1e9));
}

std::pair<std::uint64_t, std::uint64_t> GilOfferCounts() {
  return {offers_made.load(std::memory_order_relaxed), offers_taken.load(std::memory_order_relaxed)};
}

}  // namespace qo::py
