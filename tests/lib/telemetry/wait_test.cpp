/*
 * Checks that a wait given as a double in seconds becomes a duration the clocks can hold, and that
 * a huge wait still lasts until its condition is met.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "lib/telemetry/wait.hpp"

namespace qo::telemetry {
namespace {

using std::chrono::nanoseconds;

TEST(WaitDuration, ClampsEveryDoubleToWhatTheClocksHold) {
  const nanoseconds longest(static_cast<long long>(kLongestWaitSeconds * 1e9));
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(WaitDuration(inf), longest);
  EXPECT_EQ(WaitDuration(1e300), longest);
  // 2^64 does not fit a 64-bit integer, and converting such a double is undefined, so the clamp
  // has to come before the conversion.
  EXPECT_EQ(WaitDuration(std::ldexp(1.0, 64)), longest);
  EXPECT_EQ(WaitDuration(std::numeric_limits<double>::max()), longest);
  EXPECT_EQ(WaitDuration(kLongestWaitSeconds), longest);
  EXPECT_EQ(WaitDuration(1.5), nanoseconds(1'500'000'000));
  EXPECT_EQ(WaitDuration(0.0), nanoseconds(0));
  EXPECT_EQ(WaitDuration(-1.0), nanoseconds(0));
  EXPECT_EQ(WaitDuration(-inf), nanoseconds(0));
  EXPECT_EQ(WaitDuration(std::nan("")), nanoseconds(0));
  // Added to the steady clock's time, the longest wait is still a time the clock holds.
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  EXPECT_GT((now + longest).count(), now.count());
}

TEST(WaitSeconds, AnEndlessWaitLastsUntilItsConditionHolds) {
  for (double seconds : {std::numeric_limits<double>::infinity(), 1e300, std::ldexp(1.0, 64)}) {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::thread waker([&] {
      // The delay lets the main thread normally be waiting first. If it is late, it finds done
      // already set and the test still passes.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      std::lock_guard<std::mutex> lock(mu);
      done = true;
      cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(mu);
    EXPECT_TRUE(WaitSeconds(cv, lock, seconds, [&] { return done; })) << seconds;
    // Unlock before joining: had the wait ended early, the waker would still need the mutex and
    // join would never return.
    lock.unlock();
    waker.join();
  }
}

}  // namespace
}  // namespace qo::telemetry
