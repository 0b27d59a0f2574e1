/*
 * Checks two running sums. CompensatedSum keeps the rounding error of each addition and adds it
 * back in Result, and MixedSum stays in exact integers until the first double arrives, then
 * carries on as a compensated sum.
 */
#include "lib/evaluation/sum.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace qo::evaluation {
namespace {

double Compensated(const std::vector<double>& xs) {
  CompensatedSum s;
  for (double x : xs) s.Add(x);
  return s.Result();
}

// The uncorrected baseline: the tests show that it misses on the same input, so the compensation
// is what makes the difference.
double Plain(const std::vector<double>& xs) {
  double s = 0.0;
  for (double x : xs) s += x;
  return s;
}

TEST(CompensatedSumTest, CancellingTermsKeepTheSmallOne) {
  // A plain left-to-right sum loses the 1.0 against 1e100.
  std::vector<double> xs = {1.0, 1e100, 1.0, -1e100};
  EXPECT_EQ(Plain(xs), 0.0);
  EXPECT_EQ(Compensated(xs), 2.0);
}

TEST(CompensatedSumTest, TenthsSumToTheNearestDouble) {
  EXPECT_NE(Plain({0.1, 0.2, 0.3}), 0.6);
  EXPECT_EQ(Compensated({0.1, 0.2, 0.3}), 0.6);
  std::vector<double> tenths(10, 0.1);
  // Ten rounded additions of 0.1 end just below 1.
  EXPECT_NE(Plain(tenths), 1.0);
  EXPECT_EQ(Compensated(tenths), 1.0);
}

TEST(CompensatedSumTest, InfinitiesAndNaN) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(Compensated({inf, 1.0}), inf);
  EXPECT_EQ(Compensated({-inf, 1.0}), -inf);
  // Overflow to infinity does not turn into NaN through the compensation.
  EXPECT_EQ(Compensated({1.7e308, 1.7e308}), inf);
  // Opposite infinities have no sum, so this NaN is the right result and must not be hidden by the
  // handling of overflow.
  EXPECT_TRUE(std::isnan(Compensated({inf, -inf})));
  EXPECT_TRUE(std::isnan(Compensated({std::nan(""), 1.0})));
}

TEST(CompensatedSumTest, EmptyAndSignOfZero) {
  EXPECT_EQ(Compensated({}), 0.0);
  EXPECT_TRUE(std::signbit(Compensated({-0.0})) == false);  // 0.0 + -0.0 is +0.0, as in Python
}

TEST(MixedSumTest, IntegersAddExactly) {
  MixedSum s;
  s.AddInt(std::numeric_limits<std::int64_t>::max());
  s.AddInt(std::numeric_limits<std::int64_t>::max());
  // The sum passes through 2^64 - 2, which is too large for 64 bits but not for the 128-bit total,
  // and then returns to the 64-bit maximum.
  s.AddInt(-std::numeric_limits<std::int64_t>::max());
  EXPECT_TRUE(s.IsInteger());
  EXPECT_FALSE(s.Overflowed());
  EXPECT_EQ(s.IntegerResult(), static_cast<__int128>(std::numeric_limits<std::int64_t>::max()));
}

TEST(MixedSumTest, FirstFloatSwitchesToCompensatedSum) {
  MixedSum s;
  s.AddInt(1);
  s.AddDouble(1e100);
  s.AddInt(1);
  s.AddDouble(-1e100);
  EXPECT_FALSE(s.IsInteger());
  // The integer total of 1 moves into the compensated sum, and the later 1 joins it as a double;
  // both survive the cancelling 1e100 terms.
  EXPECT_EQ(s.FloatResult(), 2.0);
}

TEST(MixedSumTest, IntegersBeforeTheFirstFloatAreExact) {
  // 2**53 + 1 is not a double; summed as integers first it is exact, then rounds once.
  MixedSum s;
  s.AddInt(std::int64_t{1} << 53);
  s.AddInt(1);
  s.AddInt(1);
  s.AddDouble(0.0);
  // Adding the ones as doubles would lose both: 2^53 + 1 rounds back to 2^53 each time.
  EXPECT_EQ(s.FloatResult(), static_cast<double>((std::int64_t{1} << 53) + 2));
}

}  // namespace
}  // namespace qo::evaluation
