// Letting threads that wait for the GIL have it during a long loop that has no event loop pass to
// give: a plain function, or an operation that finishes without suspending, over a caller's data.
//
//   qo::py::GilTurns turns;
//   for (...) { turns.Step(); unit(); }
//
// Step() makes an offer through LetWaitingThreadsIn (gil.hpp) every few units, which itself lets
// the GIL go at most once a switch interval while nobody takes it (more often while others do), so
// the loop costs a counter test a unit. A bare release and retake of the GIL would only wake a
// waiting thread to find it taken back. The GIL goes out at a step: the loop holds no borrowed
// reference, and no iterator into a C++ structure, that another thread could change meanwhile.
//
// Concurrency: the loop's thread, GIL held.
#pragma once

#include <cstdint>

#include "bridge/gil.hpp"

namespace qo::py {

class GilTurns {
 public:
  void Step() {
    if (++count_ % kEvery == 0) qo::py::LetWaitingThreadsIn();
  }

 private:
  static constexpr std::uint32_t kEvery = 32;
  std::uint32_t count_ = 0;
};

}  // namespace qo::py
