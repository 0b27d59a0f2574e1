#include "bridge/gil_turns.hpp"

#include "bridge/async.hpp"

namespace qo::py::internal {

__thread std::uint32_t frees_since_offer [[gnu::tls_model("initial-exec")]] = 0;

void OfferAfterFrees() noexcept {
  frees_since_offer = 0;
  if (PyErr_Occurred() != nullptr || IsFinalizing()) return;
  try {
    LetWaitingThreadsIn();
  } catch (...) {  // the offer raises nothing of its own; a dealloc must not let anything out
    PyErr_Clear();
  }
}

}  // namespace qo::py::internal
