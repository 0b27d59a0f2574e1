#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "lib/resilience/backoff.hpp"
#include "lib/resilience/circuit_breaker.hpp"

namespace qo {
namespace {

TEST(CircuitBreakerCoreTest, OpensAtThresholdAndHalfOpensAfterRecovery) {
  CircuitBreakerCore b(5, 30000.0, 2);
  for (int i = 0; i < 4; ++i) b.RecordFailure(10.0);
  EXPECT_EQ(b.State(10.0), CircuitState::kClosed);
  b.RecordFailure(10.0);
  EXPECT_FALSE(b.AllowRequest(39.999));
  EXPECT_EQ(b.failure_count(), 5);
  EXPECT_TRUE(b.AllowRequest(40.0));  // exactly the recovery time-out
  EXPECT_EQ(b.stored_state(), CircuitState::kHalfOpen);
  b.RecordFailure(40.0);  // the failure count was never cleared: reopens at once
  EXPECT_EQ(b.State(69.0), CircuitState::kOpen);
  EXPECT_EQ(b.State(70.0), CircuitState::kHalfOpen);
}

TEST(CircuitBreakerCoreTest, HalfOpenAfterOneSuccessToleratesFailures) {
  CircuitBreakerCore b(5, 0.0, 2);
  for (int i = 0; i < 5; ++i) b.RecordFailure(1.0);
  EXPECT_EQ(b.State(1.0), CircuitState::kHalfOpen);
  b.RecordSuccess();
  b.RecordFailure(2.0);
  EXPECT_EQ(b.failure_count(), 1);
  EXPECT_EQ(b.success_count(), 0);
  EXPECT_EQ(b.stored_state(), CircuitState::kHalfOpen);
  b.RecordSuccess();
  b.RecordSuccess();
  EXPECT_EQ(b.stored_state(), CircuitState::kClosed);
  EXPECT_EQ(b.success_count(), 0);
  EXPECT_EQ(b.failure_count(), 0);
}

TEST(CircuitBreakerCoreTest, SuccessesCloseAnOpenBreakerBeforeRecovery) {
  CircuitBreakerCore b(1, 30000.0, 2);
  b.RecordFailure(0.0);
  EXPECT_FALSE(b.AllowRequest(1.0));
  b.RecordSuccess();
  b.RecordSuccess();
  EXPECT_TRUE(b.AllowRequest(1.0));
  CircuitBreakerCore zero(0, 30000.0, 1);
  zero.RecordFailure(0.0);
  EXPECT_EQ(zero.stored_state(), CircuitState::kOpen);
}

TEST(BackoffTest, StrategiesAndCap) {
  EXPECT_EQ(ParseBackoffStrategy("Linear"), BackoffStrategy::kConstant);
  const double base = 100.0, cap = 4000.0;
  EXPECT_EQ(BackoffDelayMs(BackoffStrategy::kLinear, base, cap, 6, 0), 700.0);
  EXPECT_EQ(BackoffDelayMs(BackoffStrategy::kExponential, base, cap, 2, 0), 400.0);
  EXPECT_EQ(BackoffDelayMs(BackoffStrategy::kExponential, base, cap, 6, 0), 4000.0);
  EXPECT_EQ(BackoffDelayMs(BackoffStrategy::kJitter, base, cap, 0, 0.0), 50.0);
  EXPECT_LT(BackoffDelayMs(BackoffStrategy::kJitter, base, cap, 0, 0.9999999), 150.0);
  EXPECT_EQ(BackoffDelayMs(BackoffStrategy::kJitter, base, cap, 6, 0.0), 3200.0);
  EXPECT_EQ(BackoffDelayMs(BackoffStrategy::kConstant, base, cap, 9, 0), 100.0);
  // A base above the cap: the deterministic strategies give the cap, jitter's factor can go under it.
  EXPECT_EQ(BackoffDelayMs(BackoffStrategy::kLinear, 5000.0, cap, 0, 0), cap);
  EXPECT_EQ(BackoffDelayMs(BackoffStrategy::kJitter, 5000.0, cap, 0, 0.0), 2500.0);
}

// The exponential back-off against the formula every caller wrote before it was one: a multiplier
// of 2 takes the exact power of two, which the C library's pow gives too; other multipliers are pow.
TEST(BackoffTest, ExponentialMatchesPowAndNumbersAttemptsByOffset) {
  const double inf = std::numeric_limits<double>::infinity();
  for (double multiplier : {2.0, 1.5, 1.1, 0.5, 3.0, 10.0, -2.0, 1.0}) {
    for (double base : {100.0, 0.3, 1e-300, 1e300, 0.0}) {
      for (int64_t attempt = -1200; attempt <= 1200; ++attempt) {
        for (int64_t offset : {int64_t{0}, int64_t{-1}}) {
          // A zero base is 0 where the power is infinite too (no 0 * inf).
          const double want = base == 0.0 ? 0.0 : base * std::pow(multiplier, static_cast<double>(attempt + offset));
          const double got = ExponentialDelayMs(base, multiplier, attempt, offset, inf);
          EXPECT_EQ(got, want) << multiplier << " " << base << " " << attempt << " " << offset;
        }
      }
    }
  }
  EXPECT_EQ(ExponentialDelayMs(100.0, 2.0, 1, -1, 30000.0), 100.0);
  EXPECT_EQ(ExponentialDelayMs(100.0, 2.0, 20, 0, 30000.0), 30000.0);
  // The cap compares as Python's min(delay, cap): an unordered cap keeps the delay.
  EXPECT_EQ(ExponentialDelayMs(100.0, 2.0, 3, 0, std::nan("")), 800.0);
  // The attempt count held at its ends instead of overflowing.
  EXPECT_EQ(ExponentialDelayMs(100.0, 2.0, INT64_MIN, -1, 30000.0), 0.0);
  EXPECT_EQ(ExponentialDelayMs(100.0, 1.5, INT64_MAX, 1, inf), inf);
  EXPECT_EQ(BackoffDelayMs(BackoffStrategy::kLinear, 1.0, inf, INT64_MAX, 0), 9223372036854775808.0);
  EXPECT_EQ(BackoffDelayMs(BackoffStrategy::kLinear, 1000.0, 30000.0, 3, 0, -1), 3000.0);
  EXPECT_EQ(BackoffDelayMs(BackoffStrategy::kExponential, 1000.0, 30000.0, 0, 0, -1), 500.0);
}

// A delay is never NaN: a zero base is 0 at every attempt, an infinite base stays infinite, and a
// delay past what a double holds is the cap.
TEST(BackoffTest, NoDelayIsNan) {
  const double inf = std::numeric_limits<double>::infinity();
  const BackoffStrategy strategies[] = {BackoffStrategy::kLinear, BackoffStrategy::kExponential,
                                        BackoffStrategy::kJitter, BackoffStrategy::kConstant};
  const int64_t attempts[] = {INT64_MIN, -100001, -1075, -2, -1, 0, 1, 1023, 1024, 1025, 100001, INT64_MAX};
  for (double base : {0.0, -0.0, inf, -inf, 1e-300, 100.0, 1e300}) {
    for (double cap : {inf, 4000.0, 0.0}) {
      for (int64_t attempt : attempts) {
        for (int64_t offset : {int64_t{0}, int64_t{-1}}) {
          for (BackoffStrategy strategy : strategies) {
            const double got = BackoffDelayMs(strategy, base, cap, attempt, 0.25, offset);
            EXPECT_FALSE(std::isnan(got)) << base << " " << cap << " " << attempt << " " << offset;
            if (base == 0.0) {
              EXPECT_EQ(got, std::min(0.0, cap)) << attempt;
            }
          }
          for (double multiplier : {2.0, 1.5, 0.5, 0.0, -2.0}) {
            const double got = ExponentialDelayMs(base, multiplier, attempt, offset, cap);
            EXPECT_FALSE(std::isnan(got)) << base << " " << multiplier << " " << attempt << " " << offset;
            if (base == 0.0) {
              EXPECT_EQ(got, std::min(0.0, cap)) << multiplier << " " << attempt;
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(BackoffDelayMs(BackoffStrategy::kExponential, 0.0, 4000.0, 1024, 0), 0.0);
  EXPECT_EQ(BackoffDelayMs(BackoffStrategy::kExponential, 100.0, 4000.0, 1024, 0), 4000.0);
  EXPECT_EQ(BackoffDelayMs(BackoffStrategy::kJitter, 100.0, 4000.0, INT64_MAX, 0.5), 4000.0);
  EXPECT_EQ(BackoffDelayMs(BackoffStrategy::kLinear, inf, 4000.0, -1, 0), 4000.0);
  EXPECT_EQ(ExponentialDelayMs(inf, 2.0, INT64_MIN, 0, inf), inf);
  EXPECT_EQ(DoublingDelay(0.0, 100000), 0.0);
}

}  // namespace
}  // namespace qo
