#include "bridge/retry.hpp"
#include "bridge/gil.hpp"

#include <algorithm>
#include <cmath>

#include "lib/resilience/backoff.hpp"
#include "lib/telemetry/wait.hpp"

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

// A caller holding the GIL waits in slices of this length, taking the GIL between them to run the
// signal handlers (on the main thread): Ctrl-C, or a handler that raises, ends a wait of any length,
// as it ends time.sleep. A thread without the GIL waits in one go.
constexpr double kSignalSliceSeconds = 0.05;

bool BlockingWait(const Policy& policy, double seconds) {
  // The caller's own sleep is made once, as asked; the package's waits are clamped
  // (lib/telemetry/wait.hpp), so that an infinite or huge wait waits instead of overflowing.
  if (policy.block_sleep) {
    if (PyGILState_Check() != 1) return policy.block_sleep(seconds);
    ReleasedGil released;
    return policy.block_sleep(seconds);
  }
  auto wait = [&](double span) -> bool {
    if (policy.abort) return policy.abort->Sleep(span);
    qo::telemetry::SleepSeconds(span);
    return true;
  };
  if (PyGILState_Check() != 1) return wait(seconds);
  double left = qo::telemetry::WaitDuration(seconds).count() / 1e9;
  for (;;) {
    const double span = std::min(left, kSignalSliceSeconds);
    bool ran;
    {
      ReleasedGil released;
      ran = wait(span);
    }
    if (!ran) return false;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    left -= span;
    if (!(left > 0)) return true;
  }
}

}  // namespace internal
}  // namespace qo::py::retry
