/*
 * Runs the breaker's transitions: reading the state can half-open it, recorded outcomes open or
 * close it.
 */
#include "lib/resilience/circuit_breaker.hpp"

namespace qo {

CircuitState CircuitBreakerCore::State(double now) {
  if (state_ == CircuitState::kOpen) {
    double elapsed_ms = (now - last_failure_time_) * 1000.0;
    // failure_count_ is kept, so a failed first trial reopens at once: with a threshold of 5, 6 >=
    // 5.
    if (elapsed_ms >= recovery_timeout_ms_) state_ = CircuitState::kHalfOpen;
  }
  return state_;
}

void CircuitBreakerCore::RecordSuccess() {
  failure_count_ = 0;
  success_count_ += 1;
  if (success_count_ >= success_threshold_) {
    state_ = CircuitState::kClosed;
    success_count_ = 0;
  }
}

void CircuitBreakerCore::RecordFailure(double now) {
  failure_count_ += 1;
  success_count_ = 0;
  last_failure_time_ = now;
  if (failure_count_ >= failure_threshold_) state_ = CircuitState::kOpen;
}

}  // namespace qo
