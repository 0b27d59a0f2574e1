#include "lib/prompt/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qo::prompt {
namespace {

TEST(PromptTextTest, EstimateTokensNeverBelowOne) {
  EXPECT_EQ(EstimateTokens(0), 1);
  EXPECT_EQ(EstimateTokens(7), 1);
  EXPECT_EQ(EstimateTokens(8), 2);
  EXPECT_EQ(EstimateTokens(4003), 1000);
}

TEST(PromptTextTest, GroundingRulesLengthAndMarkerPlaces) {
  EXPECT_EQ(BuildGroundingRules("").size(), 845u);
  std::string rules = BuildGroundingRules("INSUFFICIENT_EVIDENCE");
  EXPECT_EQ(rules.size(), 908u);
  std::size_t count = 0;
  for (std::size_t at = rules.find("INSUFFICIENT_EVIDENCE"); at != std::string::npos;
       at = rules.find("INSUFFICIENT_EVIDENCE", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(rules.back(), '.');
}

TEST(PromptTextTest, NormalizeWhitespace) {
  EXPECT_EQ(NormalizeWhitespace("a\n\n\n\nb"), "a\n\nb");
  EXPECT_EQ(NormalizeWhitespace("a\r\n\r\n\r\nb"), "a\r\n\r\n\r\nb");
  EXPECT_EQ(NormalizeWhitespace("a    b\t\tc"), "a b\t\tc");
  EXPECT_EQ(NormalizeWhitespace("x\n  \n\n\ny"), "x\n \n\ny");
  EXPECT_EQ(NormalizeWhitespace("\xc2\xa0" "a\xc2\xa0" "b \xe3\x80\x80"), "a\xc2\xa0" "b");  // no-break, ideographic
  EXPECT_EQ(NormalizeWhitespace(" \t\n "), "");
  EXPECT_EQ(NormalizeWhitespace("\xe2\x80\x8bz"), "\xe2\x80\x8bz");  // zero-width space is no white space
}

TEST(PromptTextTest, KeptLengthRoundsTheDoubleProduct) {
  EXPECT_EQ(KeptLength(88, 15, 22), 59);
  EXPECT_EQ(KeptLength(32004, 8000, 8001), 32000);
  EXPECT_EQ(KeptLength(100000, 8000, 25000), 32000);
  EXPECT_EQ(KeptLength(10, 0, 2), 0);
  EXPECT_EQ(KeptLength(10, -5, 2), 0);
}

TEST(PromptTextTest, QualityBandsAreInclusive) {
  EXPECT_EQ(AssessQuality(0, 5), QualityGrade::kNone);
  EXPECT_EQ(AssessQuality(100, 90), QualityGrade::kNone);
  EXPECT_EQ(AssessQuality(4, 3), QualityGrade::kMinimal);
  EXPECT_EQ(AssessQuality(2, 1), QualityGrade::kModerate);
  EXPECT_EQ(AssessQuality(100, 49), QualityGrade::kSignificant);
  EXPECT_EQ(AssessQuality(10, 20), QualityGrade::kNone);
}

}  // namespace
}  // namespace qo::prompt
