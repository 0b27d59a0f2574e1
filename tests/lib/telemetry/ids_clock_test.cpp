/*
 * Tests id generation, the clocks, and the counter and gauge. The id tests check the text form and
 * that a forked process does not repeat its parent's ids. The clock tests check the conversion to
 * calendar fields and a manual clock that stands in for the system clock. That clock is global
 * state, so a test that installs it has to remove it again for the tests after it.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "lib/telemetry/clock.hpp"
#include "lib/telemetry/ids.hpp"
#include "lib/telemetry/instruments.hpp"

namespace qo::telemetry {
namespace {

TEST(IdsTest, CanonicalVersion4Form) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = NewUuid4();
    ASSERT_EQ(id.size(), 36u);
    for (size_t k = 0; k < id.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(id[k], '-');
      } else {
        EXPECT_TRUE((id[k] >= '0' && id[k] <= '9') || (id[k] >= 'a' && id[k] <= 'f')) << id;
      }
    }
    // Position 14 holds the version digit. Position 19 starts with the variant bits 10, which
    // leaves 8, 9, a or b.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(IdsTest, HexFormAndAForkedChildDrawsOtherIds) {
  std::string hex = NewUuid4Hex();
  ASSERT_EQ(hex.size(), 32u);
  // Two hyphens come before the version digit in the long form, so here it moves from 14 to 12.
  EXPECT_EQ(hex[12], '4');
  NewUuid4();  // the buffer now holds bytes a child would inherit
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string child = NewUuid4Hex();
    ssize_t n = write(fds[1], child.data(), child.size());
    // _exit ends the child without running exit handlers or flushing buffers inherited from the
    // parent, and keeps it from running on as a second test process.
    _exit(n == static_cast<ssize_t>(child.size()) ? 0 : 1);
  }
  std::string parent = NewUuid4Hex();
  char buf[32];
  // Blocks until the child has written. A pipe write this small is atomic, so a single read gets
  // all 32 bytes.
  ASSERT_EQ(read(fds[0], buf, sizeof buf), 32);
  int status = 0;
  waitpid(pid, &status, 0);
  close(fds[0]);
  close(fds[1]);
  EXPECT_NE(std::string(buf, 32), parent);
}

TEST(ClockTest, CivilFields) {
  CivilTime t = CivilFromUnixMicros(0);
  EXPECT_EQ(t.year, 1970);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 1);
  // 2024-02-29T23:59:59.123456Z
  t = CivilFromUnixMicros(1709251199123456LL);
  EXPECT_EQ(t.year, 2024);
  EXPECT_EQ(t.month, 2);
  EXPECT_EQ(t.day, 29);
  EXPECT_EQ(t.hour, 23);
  EXPECT_EQ(t.minute, 59);
  EXPECT_EQ(t.second, 59);
  EXPECT_EQ(t.microsecond, 123456);
  t = CivilFromUnixMicros(-1);  // 1969-12-31T23:59:59.999999Z
  // Times before 1970 round toward the past, so the fields stay non-negative: -1 becomes the last
  // microsecond of 1969.
  EXPECT_EQ(t.year, 1969);
  EXPECT_EQ(t.second, 59);
  EXPECT_EQ(t.microsecond, 999999);
  double a = MonotonicSeconds();
  EXPECT_LE(a, MonotonicSeconds());
}

TEST(InstrumentsTest, CounterAndGauge) {
  Counter c("calls");
  c.Increment();
  c.Increment(-2);
  EXPECT_EQ(c.value(), -1);
  Gauge g("level");
  g.Decrement();
  EXPECT_EQ(g.value(), -1);
  g.Set(7);
  g.Increment(0.5);
  EXPECT_EQ(g.value(), 7.5);
}

TEST(Clock, ManualClockStandsStillUntilAdvanced) {
  InstallManualClock();
  ASSERT_TRUE(ManualClockInstalled());
  const double mono = MonotonicSeconds();
  const int64_t wall = NowUnixMicros();
  EXPECT_EQ(MonotonicSeconds(), mono);
  AdvanceManualClock(1.5);
  AdvanceManualClock(-3.0);  // time never goes back
  // Monotonic time is a double and needs a tolerance, while wall time is whole microseconds and
  // can be compared exactly.
  EXPECT_NEAR(MonotonicSeconds() - mono, 1.5, 1e-9);
  EXPECT_EQ(NowUnixMicros() - wall, 1500000);
  EXPECT_NEAR(ElapsedMs(mono), 1500.0, 1e-6);
  RemoveManualClock();
  EXPECT_FALSE(ManualClockInstalled());
  // The manual clock stood at mono + 1.5, so a reading below mono + 1.0 cannot come from it.
  EXPECT_LT(MonotonicSeconds(), mono + 1.0);  // the system clock again
}

}  // namespace
}  // namespace qo::telemetry
