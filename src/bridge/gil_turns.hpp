// Letting threads that wait for the GIL have it during a long loop that has no event loop pass to
// give: a plain function, or an operation that finishes without suspending, over a caller's data.
//
//   qo::py::GilTurns turns;
//   for (...) { turns.Step(); unit(); }
//
// Step() makes an offer through LetWaitingThreadsIn (gil.hpp) every few units, which itself lets
// the GIL go at most once a switch interval while nobody takes it (more often while others do), so
// the loop costs a counter test a unit. A loop makes offers only once it has made 512 units or held
// the GIL for 100 microseconds (gil_turns.cpp): a short call gives the GIL back soon anyway, in the
// caller's code around it, where the interpreter's own switch serves the threads that wait in the
// order they asked. Offers from many short calls would instead wake a waiting thread at each, only for
// it to find the GIL taken back (by the offering thread, or by another busy thread of the package that
// came round meanwhile): each such wake starts its wait for a switch over, so a thread that wakes
// slowly (one that has waited a while) would never ask for the GIL, nor get it, while the busy threads
// go on. (The main thread running the finalisers of a collection, each of which lets the GIL go for a
// moment, waited so for good beside two threads looping on short queries of the in-memory memory
// store.) A bare release and retake of the GIL would only wake a
// waiting thread to find it taken back. The GIL goes out at a step: the loop holds no borrowed
// reference, and no iterator into a C++ structure, that another thread could change meanwhile.
//
// A thread that runs a cyclic collection is given the GIL at every step, offers due or not, until the
// collection ends: a finaliser that lets the GIL go for a moment (a `time.sleep(0)` in `__del__`) hands
// it to a waiting thread, and the collecting thread would otherwise get it back only a switch interval
// later, one finaliser a switch interval, while the threads that kept it make garbage faster than the
// collection (which no other thread may run meanwhile) finalises it (gil.cpp).
//
// Freeing many of the package's objects one after another is such a loop too, only not the
// package's own: a caller that lets go of a list of 100,000 records frees them in one step of its
// own code. A record's dealloc calls OfferWhileFreeing() once it is done, which counts frees as
// Step() counts units. Nothing refers to a freed object any longer, and a dealloc may run any
// Python code (a finaliser of what it held), which the interpreter itself may switch threads in:
// the code that drops a reference already holds no C++ lock or borrowed item across it (the GIL
// rules of ARCHITECTURE.md).
//
// Concurrency: the loop's thread, GIL held.
#pragma once

#include <cstdint>

#include "bridge/gil.hpp"

namespace qo::py {

namespace internal {
void MergeFreedBlocks() noexcept;
// The turn of the loop whose word is `began` (0 before its first check; then the time of that check on
// the steady clock, with the count of checks since in its low bits): an offer (LetWaitingThreadsIn)
// once the loop has run long enough for its turns to make offers; before that the thread only comes
// round (CameRound, gil.hpp: the interpreter's end stops a busy thread there, and a collection running
// on another thread is given the GIL there). Says whether the GIL went out.
// With `offer`, the offer is that one (its before_letting_go called before the GIL goes out, however it does).
bool TurnsRound(std::int64_t& began, LoopOffer* offer = nullptr);
}  // namespace internal

class GilTurns {
 public:
  // Units (or frees) between two offers.
  static constexpr std::uint32_t kEvery = 32;
  static constexpr std::uint32_t kMergeEvery = 1024;

  // Says whether the GIL went out at this step (so that what the loop keeps of shared C++ data is
  // looked up again).
  bool Step() {
    if (++count_ % kEvery != 0) return false;
    if (count_ % kMergeEvery == 0) internal::MergeFreedBlocks();
    return internal::TurnsRound(began_);
  }
  // The same, `before()` called just before the GIL goes out at this step, and only then (a loop over
  // references it borrows, which it owns only once other code may run: see LoopOffer).
  template <class F>
  bool Step(F& before) {
    if (++count_ % kEvery != 0) return false;
    if (count_ % kMergeEvery == 0) internal::MergeFreedBlocks();
    LoopOffer offer;
    offer.most_in_place = __builtin_inf();
    offer.before_letting_go = [](void* f) { (*static_cast<F*>(f))(); };
    offer.before_arg = &before;
    return internal::TurnsRound(began_, &offer);
  }

 private:
  std::uint32_t count_ = 0;
  std::int64_t began_ = 0;
};

// At the end of an object's dealloc (see the top of the file): every kFreesAnOffer frees on the
// thread, an offer, unless the interpreter is ending or an error is on its way out. Keeps an error pending.
namespace internal {
// Frees on the thread since the last offer from a dealloc: an initial-exec thread-local, read off the
// thread pointer (a dealloc of a record costs an add and a test for it).
extern __thread std::uint32_t frees_since_offer [[gnu::tls_model("initial-exec")]];
void OfferAfterFrees() noexcept;
// A free between two offers once the interpreter's end has begun: the thread stops there when it was
// busy in the package as the end began (StopIfTheEndBegan, gil.hpp). Keeps an error pending.
void FreedAfterTheEnd() noexcept;
}  // namespace internal
// A free costs a tenth of a loop's unit or less: frees are counted further between offers' checks
// (128 records take some 20 microseconds), so that the check's clock read adds under one percent.
// Once the interpreter's end has begun, a thread busy freeing stops at its next free, not at its
// next check: each free of a record that holds a finalised value may wait for the GIL behind every
// other thread, and the end waits for all of them to stop.
inline constexpr std::uint32_t kFreesAnOffer = 128;
inline void OfferWhileFreeing() noexcept {
  if (++internal::frees_since_offer >= kFreesAnOffer) [[unlikely]] {
    internal::OfferAfterFrees();
  } else if (internal::TheEndBegan()) [[unlikely]] {
    internal::FreedAfterTheEnd();
  }
}

}  // namespace qo::py
