#include "bridge/gil_turns.hpp"

#include "bridge/async.hpp"

namespace qo::py {

namespace {
// Frees on the thread since its last offer from a dealloc. A thread-local of the C kind: a load
// from the thread's block, with no initialiser to run first.
__thread std::uint32_t frees_since_offer = 0;
}  // namespace

void OfferWhileFreeing() noexcept {
  if (++frees_since_offer < GilTurns::kEvery) return;
  frees_since_offer = 0;
  if (PyErr_Occurred() != nullptr || IsFinalizing()) return;
  try {
    LetWaitingThreadsIn();
  } catch (...) {  // the offer raises nothing of its own; a dealloc must not let anything out
    PyErr_Clear();
  }
}

}  // namespace qo::py
