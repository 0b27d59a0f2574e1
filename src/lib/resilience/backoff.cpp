#include "lib/resilience/backoff.hpp"

#include <algorithm>
#include <cmath>

namespace qo {

BackoffStrategy ParseBackoffStrategy(std::string_view name) {
  if (name == "linear") return BackoffStrategy::kLinear;
  if (name == "exponential") return BackoffStrategy::kExponential;
  if (name == "jitter") return BackoffStrategy::kJitter;
  return BackoffStrategy::kConstant;
}

double DoublingDelay(double base, int64_t attempt) {
  int exp = static_cast<int>(std::clamp<int64_t>(attempt, -100000, 100000));
  return base * std::ldexp(1.0, exp);
}

double BackoffDelayMs(BackoffStrategy strategy, double base_ms, double max_ms, int64_t attempt, double u) {
  double delay = base_ms;
  switch (strategy) {
    case BackoffStrategy::kLinear:
      delay = base_ms * static_cast<double>(attempt + 1);
      break;
    case BackoffStrategy::kExponential:
      delay = DoublingDelay(base_ms, attempt);
      break;
    case BackoffStrategy::kJitter:
      delay = DoublingDelay(base_ms, attempt) * (0.5 + u);
      break;
    case BackoffStrategy::kConstant:
      break;
  }
  // std::min(delay, max) keeps `delay` when the two compare unordered, as Python's min(a, b) does.
  return max_ms < delay ? max_ms : delay;
}

}  // namespace qo
