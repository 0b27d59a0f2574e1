#include "lib/resilience/backoff.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qo {

BackoffStrategy ParseBackoffStrategy(std::string_view name) {
  if (name == "linear") return BackoffStrategy::kLinear;
  if (name == "exponential") return BackoffStrategy::kExponential;
  if (name == "jitter") return BackoffStrategy::kJitter;
  return BackoffStrategy::kConstant;
}

namespace {

// base * factor as a delay: a zero base stays 0 when the factor is infinite, and an infinite base
// stays infinite when the factor is 0, where floating point gives NaN (0 * inf) for both.
double Scaled(double base, double factor) {
  if ((base == 0.0 && std::isinf(factor)) || (factor == 0.0 && std::isinf(base))) return base;
  return base * factor;
}

}  // namespace

double DoublingDelay(double base, int64_t attempt) {
  int exp = static_cast<int>(std::clamp<int64_t>(attempt, -100000, 100000));
  return Scaled(base, std::ldexp(1.0, exp));
}

namespace {

// attempt + offset, held at the ends of int64_t (where every power is already 0 or infinite).
int64_t Exponent(int64_t attempt, int64_t offset) {
  int64_t n = 0;
  if (__builtin_add_overflow(attempt, offset, &n)) n = offset < 0 ? INT64_MIN : INT64_MAX;
  return n;
}

// min(delay, cap) as Python's min(a, b) gives it: `delay` unless the cap is below it.
double Capped(double delay, double max_ms) { return max_ms < delay ? max_ms : delay; }

}  // namespace

double ExponentialDelayMs(double base_ms, double multiplier, int64_t attempt, int64_t offset, double max_ms) {
  const int64_t n = Exponent(attempt, offset);
  const double delay =
      multiplier == 2.0 ? DoublingDelay(base_ms, n) : Scaled(base_ms, std::pow(multiplier, static_cast<double>(n)));
  return Capped(delay, max_ms);
}

double BackoffDelayMs(BackoffStrategy strategy, double base_ms, double max_ms, int64_t attempt, double u,
                      int64_t offset) {
  const int64_t n = Exponent(attempt, offset);
  switch (strategy) {
    case BackoffStrategy::kLinear:
      // n + 1 in integers first (one rounding to double, as for any count), then the product.
      return Capped(Scaled(base_ms, n == INT64_MAX ? static_cast<double>(n) + 1.0 : static_cast<double>(n + 1)), max_ms);
    case BackoffStrategy::kExponential:
      return ExponentialDelayMs(base_ms, 2.0, attempt, offset, max_ms);
    case BackoffStrategy::kJitter:
      return Capped(DoublingDelay(base_ms, n) * (0.5 + u), max_ms);
    case BackoffStrategy::kConstant:
      break;
  }
  return Capped(base_ms, max_ms);
}

}  // namespace qo
