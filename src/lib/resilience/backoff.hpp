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
//
// Every delay below is a number whenever its arguments are: a zero base is 0 at every attempt (never
// 0 * inf), an infinite base stays infinite (never inf * 0), and a delay that overflows is infinite,
// so that the cap gives it. REQUIRES: no argument is NaN (callers refuse NaN times where they enter).
double DoublingDelay(double base, int64_t attempt);

// The one exponential back-off: base * multiplier^n with n = attempt + offset, then capped at
// max_ms. `offset` says how the caller numbers its attempts: 0 when the first wait follows attempt
// 0, -1 when it follows attempt 1. A multiplier of exactly 2 takes the exact power of two
// (DoublingDelay); any other multiplier the C library's pow(multiplier, n), n as a double. The cap
// is applied as Python's min(delay, cap): a delay that compares unordered with the cap is kept.
double ExponentialDelayMs(double base_ms, double multiplier, int64_t attempt, int64_t offset, double max_ms);

// The pause after attempt `attempt` failed, with n = attempt + offset (offset 0: attempts counted
// from 0):
//   linear       base * (n + 1)
//   exponential  base * 2^n
//   jitter       base * 2^n * (0.5 + u), u uniform on [0, 1)
//   constant     base
// then capped at max_ms (the cap applies last, after the random factor).
double BackoffDelayMs(BackoffStrategy strategy, double base_ms, double max_ms, int64_t attempt, double u,
                      int64_t offset = 0);

}  // namespace qo
