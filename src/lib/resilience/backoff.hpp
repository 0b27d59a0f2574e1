// Back-off delays between retry attempts: the one doubling formula every retry loop uses (the
// bridge's retry driver, the speech adapters' POST), and the strategies of the resilience retry
// policy, in milliseconds.
//
// Concurrency: pure functions, callable from any thread. The random draw for jitter is the
// caller's, so the caller decides which generator serves.
#pragma once

#include <cstdint>
#include <string_view>

namespace qo {

enum class BackoffStrategy { kLinear, kExponential, kJitter, kConstant };

// "linear", "exponential" and "jitter" by exact, case-sensitive match; any other text is constant.
BackoffStrategy ParseBackoffStrategy(std::string_view name);

// base * 2^attempt, the power computed exactly (a power of two is exact in binary floating point);
// the exponent is clamped to +-100000, where the power is already 0 or infinite.
double DoublingDelay(double base, int64_t attempt);

// The pause after attempt `attempt` (counted from 0) failed:
//   linear       base * (attempt + 1)
//   exponential  base * 2^attempt
//   jitter       base * 2^attempt * (0.5 + u), u uniform on [0, 1)
//   constant     base
// then capped at max_ms (the cap applies last, after the random factor).
double BackoffDelayMs(BackoffStrategy strategy, double base_ms, double max_ms, int64_t attempt, double u);

}  // namespace qo
