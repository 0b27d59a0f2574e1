// The circuit-breaker state machine: closed until enough failures in a row, then open until a
// recovery time has passed since the last failure, then half-open (calls let through on trial)
// until enough successes in a row close it.
//
// Concurrency: none. A breaker belongs to one owner that serialises every call (the Python breaker
// calls it with the GIL held). Nothing blocks; time is passed in as monotonic seconds, so the
// breaker never reads a clock itself and turns half-open only when its state is read.
#pragma once

#include <cstdint>

namespace qo {

enum class CircuitState { kClosed, kOpen, kHalfOpen };

class CircuitBreakerCore {
 public:
  CircuitBreakerCore(int64_t failure_threshold, double recovery_timeout_ms, int64_t success_threshold)
      : failure_threshold_(failure_threshold),
        recovery_timeout_ms_(recovery_timeout_ms),
        success_threshold_(success_threshold) {}

  // The state after the time-driven move: an open breaker whose recovery time has passed since
  // the last failure (at `now`, monotonic seconds) becomes half-open.
  CircuitState State(double now);

  // True when a call may go ahead now (closed or half-open).
  bool AllowRequest(double now) { return State(now) != CircuitState::kOpen; }

  // Acts in every state: clears the failure count and closes after enough successes in a row.
  void RecordSuccess();

  // Acts in every state: counts the failure, renews the last failure time and opens at the
  // threshold.
  void RecordFailure(double now);

  // The stored state, without the time-driven move.
  CircuitState stored_state() const { return state_; }
  int64_t failure_count() const { return failure_count_; }
  int64_t success_count() const { return success_count_; }
  int64_t failure_threshold() const { return failure_threshold_; }
  double recovery_timeout_ms() const { return recovery_timeout_ms_; }
  int64_t success_threshold() const { return success_threshold_; }
  double last_failure_time() const { return last_failure_time_; }

 private:
  int64_t failure_threshold_;
  double recovery_timeout_ms_;
  int64_t success_threshold_;
  int64_t failure_count_ = 0;
  int64_t success_count_ = 0;
  CircuitState state_ = CircuitState::kClosed;
  double last_failure_time_ = 0.0;
};

}  // namespace qo
