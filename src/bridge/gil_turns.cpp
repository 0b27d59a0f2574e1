// Offers of the GIL from a dealloc (gil_turns.hpp).
//
// While a thread that is freeing waits to get the GIL back from such an offer, the cyclic collector
// is held off (PyGC_Disable; on again once no thread is in one, or after 250 ms at a stretch). What
// the caller's container has not freed yet (the rest of a list of 100,000 result pairs, each
// tracked, held by the list alone) would otherwise be walked by every young collection another
// thread's allocations bring on meanwhile, moved on with it to the old generation, and bring on a
// full collection over everything the process holds. Nothing else can reach those objects, so no
// collection put off meanwhile could have freed them; what the other threads made meanwhile waits
// for the next collection, as over any stretch with the collector off. A collector someone turned
// on meanwhile (gc.enable()) is left on.
#include "bridge/gil_turns.hpp"

#include <chrono>

#include "bridge/async.hpp"

namespace qo::py::internal {

__thread std::uint32_t frees_since_offer [[gnu::tls_model("initial-exec")]] = 0;

namespace {

// The collector held off while threads that are freeing wait to get the GIL back (gil_turns.hpp).
// All three are read and written with the GIL held.
int freeing_offers = 0;       // threads inside a free-time offer
bool collector_held = false;  // the first of them found the collector on and turned it off
std::chrono::steady_clock::time_point held_since{};

// A stretch of such offers that never ends (threads freeing one after another without a pause)
// holds the collector off this long at most; it runs again until no thread is in such an offer.
constexpr auto kHoldAtMost = std::chrono::milliseconds(250);

}  // namespace

void OfferAfterFrees() noexcept {
  frees_since_offer = 0;
  if (PyErr_Occurred() != nullptr || IsFinalizing()) return;
  if (freeing_offers++ == 0 && PyGC_Disable() == 1) {
    collector_held = true;
    held_since = std::chrono::steady_clock::now();
  }
  try {
    LetWaitingThreadsIn();
  } catch (...) {  // the offer raises nothing of its own; a dealloc must not let anything out
    PyErr_Clear();
  }
  --freeing_offers;
  if (collector_held && (freeing_offers == 0 || std::chrono::steady_clock::now() - held_since > kHoldAtMost)) {
    collector_held = false;
    // Turned on again by someone meanwhile (gc.enable()): left as it is.
    if (PyGC_IsEnabled() == 0) PyGC_Enable();
  }
}

}  // namespace qo::py::internal
