#include "bridge/gil_turns.hpp"

#include <chrono>

#include "lib/base/pages.hpp"

namespace qo::py::internal {

__thread std::uint32_t frees_since_offer [[gnu::tls_model("initial-exec")]] = 0;

// glibc keeps freed small blocks on lists of their own, unmerged, until a request larger than its
// per-thread caches or the free of a large block merges every one of them at once: the 100,000
// checkpoints a delete lets go of, merged in one step of some 10 ms. qo::MergeFreedBlocks (a larger
// block taken and given back) merges what the last stretch of the loop freed (the thread's heap), so
// the merges come a stretch at a time.
void MergeFreedBlocks() noexcept { qo::MergeFreedBlocks(); }

// A loop's turns make offers (see gil_turns.hpp) once it has made this many checks (one every
// GilTurns::kEvery units: 512 units) or held the GIL this long, whichever comes first: past what a
// call over a few hundred items takes (some 30 microseconds for a query of 300 records), and well
// within the 2 ms a step may hold the GIL, however much a unit does.
constexpr std::int64_t kChecksBeforeOffers = 512 / GilTurns::kEvery;
constexpr std::int64_t kNanosBeforeOffers = 100'000;
// The loop's word keeps the time of its first check (steady clock, nanoseconds) above its count of checks.
constexpr std::int64_t kCountBits = 0xFF;

namespace {
bool Offer(LoopOffer* offer) {
  return (offer != nullptr ? LetWaitingThreadsIn(*offer) : LetWaitingThreadsIn()) != GilOffer::kNotMade;
}
}  // namespace

bool TurnsRound(std::int64_t& began, LoopOffer* offer) {
  // A loop whose offers have begun reads no clock here: the offer reads its own.
  if ((began & kCountBits) >= kChecksBeforeOffers) return Offer(offer);
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  if (began == 0) began = now & ~kCountBits;
  if ((began & kCountBits) >= kChecksBeforeOffers || now - (began & ~kCountBits) >= kNanosBeforeOffers) {
    began |= kChecksBeforeOffers;
    return Offer(offer);
  }
  ++began;
  return CameRound(offer);
}

// Offers' checks from deallocs on the thread: every kMergeChecks, the frees since are merged.
__thread std::uint32_t free_checks [[gnu::tls_model("initial-exec")]] = 0;
constexpr std::uint32_t kMergeChecks = GilTurns::kMergeEvery / kFreesAnOffer;

void FreedAfterTheEnd() noexcept {
  if (PyErr_Occurred() == nullptr && !IsFinalizing()) StopIfTheEndBegan();
}

void OfferAfterFrees() noexcept {
  frees_since_offer = 0;
  if (++free_checks % kMergeChecks == 0) MergeFreedBlocks();
  if (PyErr_Occurred() != nullptr || IsFinalizing()) return;
  try {
    LetWaitingThreadsIn();
  } catch (...) {  // the offer raises nothing of its own; a dealloc must not let anything out
    PyErr_Clear();
  }
}

}  // namespace qo::py::internal
