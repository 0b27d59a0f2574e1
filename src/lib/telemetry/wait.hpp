// Blocking waits of any length. A wait enters the package as a double of seconds (a back-off, a
// retry schedule, an interval), which may be infinite or far past what the standard library's clocks
// hold: their durations are 64-bit counts of nanoseconds, so converting such a double, or adding it
// to the clock's time, overflows (undefined behaviour; in practice a wait that ends at once). Every
// blocking wait of the package goes through these helpers, which clamp it first: nothing positive
// (NaN included) is no wait, and a wait past kLongestWaitSeconds is that longest wait.
//
// Concurrency: pure helpers; any thread, no Python.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace qo::telemetry {

// A billion seconds (31 years) stands for every longer wait: as nanoseconds it stays far below
// 2**63 even once added to the steady clock's time.
inline constexpr double kLongestWaitSeconds = 1e9;

// `seconds` as a duration the clocks can hold: zero when not positive or NaN, at most
// kLongestWaitSeconds.
inline std::chrono::nanoseconds WaitDuration(double seconds) {
  if (!(seconds > 0)) return std::chrono::nanoseconds(0);
  if (seconds > kLongestWaitSeconds) seconds = kLongestWaitSeconds;
  return std::chrono::nanoseconds(static_cast<long long>(seconds * 1e9));
}

// Sleeps the calling thread `seconds`, clamped as WaitDuration clamps.
inline void SleepSeconds(double seconds) {
  const std::chrono::nanoseconds wait = WaitDuration(seconds);
  if (wait.count() > 0) std::this_thread::sleep_for(wait);
}

// Waits on `cv` (with `lock` held) until `done()` holds or `seconds` have passed, clamped as
// WaitDuration clamps; the value of done() at the end.
template <class Done>
bool WaitSeconds(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, double seconds, Done done) {
  return cv.wait_for(lock, WaitDuration(seconds), std::move(done));
}

}  // namespace qo::telemetry
