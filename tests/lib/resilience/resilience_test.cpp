#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qo
