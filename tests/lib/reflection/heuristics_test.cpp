#include "lib/reflection/heuristics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qo::reflection {
namespace {

TEST(ClassifyScore, UpperBoundsAreInclusive) {
  EXPECT_EQ(ClassifyScore(0.2), Severity::kCritical);
  EXPECT_EQ(ClassifyScore(-3.0), Severity::kCritical);
  EXPECT_EQ(ClassifyScore(0.5), Severity::kHigh);
  EXPECT_EQ(ClassifyScore(0.7), Severity::kMedium);
  EXPECT_EQ(ClassifyScore(0.9), Severity::kLow);
  EXPECT_EQ(ClassifyScore(std::nextafter(0.9, 1.0)), Severity::kInfo);
  EXPECT_EQ(ClassifyScore(std::numeric_limits<double>::quiet_NaN()), Severity::kInfo);
}

TEST(Severity, ValuesRoundTripAndUnknownFallsBack) {
  for (const char* v : {"critical", "high", "medium", "low", "info"}) {
    EXPECT_STREQ(SeverityValue(SeverityFromValue(v)), v);
  }
  EXPECT_EQ(SeverityFromValue("Critical"), Severity::kUnknown);
  EXPECT_STREQ(PriorityValue(Severity::kInfo), "low");
  EXPECT_STREQ(PriorityValue(Severity::kUnknown), "medium");
  EXPECT_DOUBLE_EQ(EstimatedImpact(Severity::kInfo), 0.1);
  EXPECT_DOUBLE_EQ(EstimatedImpact(Severity::kUnknown), 0.5);
  EXPECT_DOUBLE_EQ(SeverityWeight(Severity::kUnknown), 0.1);
}

TEST(ConfidenceAdjustment, FollowsTheFormulaAndClamps) {
  EXPECT_EQ(ConfidenceAdjustment(0, 0.0, 0, 0.0), 0.0);
  EXPECT_DOUBLE_EQ(ConfidenceAdjustment(1, 0.5, 0, 0.0), 0.0);
  EXPECT_DOUBLE_EQ(ConfidenceAdjustment(1, 1.0, 0, 0.0), 0.25);
  EXPECT_DOUBLE_EQ(ConfidenceAdjustment(0, 0.0, 1, 0.4), -0.45);
  EXPECT_NEAR(ConfidenceAdjustment(1, 1.0, 3, 1.2), -0.15, 1e-12);
  EXPECT_DOUBLE_EQ(ConfidenceAdjustment(1, 3.0, 0, 0.0), 1.0);
  EXPECT_DOUBLE_EQ(ConfidenceAdjustment(1, -1.0, 2, 0.8), -1.0);
  EXPECT_DOUBLE_EQ(ConfidenceAdjustment(1, 0.0, 2, 0.8), -0.65);
  EXPECT_DOUBLE_EQ(ConfidenceAdjustment(1, -5.0, 2, 0.8), -1.0);
}

}  // namespace
}  // namespace qo::reflection
