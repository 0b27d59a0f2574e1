#include "bridge/retry.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "lib/resilience/backoff.hpp"

namespace qo::py::retry {

Backoff Backoff::Doubling(double base, double cap) {
  Backoff b;
  b.base = base;
  b.cap = cap;
  return b;
}

Backoff Backoff::Listed(std::vector<double> waits) {
  Backoff b;
  b.waits = std::move(waits);
  return b;
}

Backoff Backoff::Computed(std::function<double(long attempt)> fn) {
  Backoff b;
  b.computed = std::move(fn);
  return b;
}

double Backoff::Wait(long attempt) const {
  if (computed) return computed(attempt);
  if (!waits.empty()) return waits[std::min<size_t>(static_cast<size_t>(std::max(attempt, 0L)), waits.size() - 1)];
  return std::min(cap, qo::DoublingDelay(base, std::clamp<long>(attempt, 0, 1000)));
}

namespace internal {

bool BlockingWait(const Policy& policy, double seconds) {
  auto wait = [&]() -> bool {
    if (policy.block_sleep) return policy.block_sleep(seconds);
    if (policy.abort) return policy.abort->Sleep(seconds);
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return true;
  };
  if (PyGILState_Check() == 1) {
    py::gil_scoped_release release;
    return wait();
  }
  return wait();
}

}  // namespace internal
}  // namespace qo::py::retry
