/*
 * Runs judge replies through the score parser and compares the number read, or its absence. A
 * number after a label such as score or rating is preferred, a bare number is the fallback, and
 * the result is clamped to the range 0 to 1.
 */
#include "lib/evaluation/judge_score.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qo::evaluation {
namespace {

struct Case {
  const char* reply;
  // Empty means that no score can be read, which differs from a score of 0.
  std::optional<double> expected;
};

class JudgeScoreTest : public ::testing::TestWithParam<Case> {};

TEST_P(JudgeScoreTest, ReadsTheReply) {
  const Case& c = GetParam();
  std::optional<double> got = ParseJudgeScoreUtf8(c.reply);
  // Must be an ASSERT: when only one side has a value, the test has to end before *c.expected is
  // read.
  ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.reply;
  if (got) {
    EXPECT_DOUBLE_EQ(*got, *c.expected) << c.reply;
  }
}

// A percent sign counts only right after the number: 85% is 0.85, but "85 %" reads 85 and clamps
// to 1. A zero divisor gives no score, and a later label is not tried; in "Step 1. score: 3/0" the
// bare 1 is read instead.
INSTANTIATE_TEST_SUITE_P(
    Replies, JudgeScoreTest,
    ::testing::Values(Case{"score=0.85", 0.85}, Case{"SCORE = 0.85", 0.85}, Case{"Faithfulness: 0.9", 0.9},
                      Case{"relevance=1", 1.0}, Case{"Rating: 4/5", 0.8}, Case{"Score: 0.8/1.0", 0.8},
                      Case{"score: 1/ 4", 0.25}, Case{"score: 85%", 0.85}, Case{"score: 85 %", 1.0},
                      Case{"score: 3/4%", 0.75}, Case{"rating: 4", 1.0}, Case{"score: -0.5", 0.0},
                      Case{"score=-3/4", 0.0}, Case{"score: 3/-4", 1.0}, Case{"score: .9", 0.9},
                      Case{"score: 0,85", 0.0}, Case{"score: 1e-3", 1.0}, Case{"score=0", 0.0},
                      Case{"score=X.XX then score=0.6", 0.6},
                      Case{"Based on 3 passages, the answer is grounded. score=0.9", 0.9},
                      Case{"subscore=0.4", 0.4}, Case{"0.75", 0.75}, Case{"7 out of 10", 1.0},
                      Case{"score: 5/0", std::nullopt}, Case{"score: 5/0, then score: 0.7", std::nullopt},
                      Case{"Step 1. score: 3/0", 1.0}, Case{"The answer is grounded.", std::nullopt},
                      Case{"", std::nullopt}, Case{"score:\n0.8", 0.8},
                      // Arabic-Indic digits: score=٠.٥ is 0.5; full-width digits 3/4.
                      Case{"score=\xd9\xa0.\xd9\xa5", 0.5}, Case{"rating: \xef\xbc\x93/\xef\xbc\x94", 0.75},
                      // A no-break space is whitespace; a digit string too long for a double is infinity.
                      Case{"score:\xc2\xa0" "0.3", 0.3}, Case{"score: 0.000000000000000000001", 1e-21}));

TEST(JudgeScoreHugeTest, OverlongDigitsReadAsInfinityThenClamp) {
  // 400 digits exceed the largest double, about 1.8e308.
  std::string reply = "score=" + std::string(400, '9');
  EXPECT_EQ(ParseJudgeScoreUtf8(reply), 1.0);
  EXPECT_EQ(ParseJudgeScoreUtf8("score=-" + std::string(400, '9')), 0.0);
}

TEST(JudgeScoreCodePointsTest, SurrogatesMatchNothing) {
  std::u32string reply = U"score=";
  // A lone surrogate cannot occur in valid UTF-8, so this uses the code point entry. It separates
  // the label from its number, and 0.4 is still found as a bare one.
  reply.push_back(0xD800);
  reply += U" 0.4";
  EXPECT_EQ(ParseJudgeScore(reply), 0.4);
  std::u32string nul = U"x";
  // Pushed separately, since a zero inside the literal would end the string there.
  nul.push_back(0);
  nul += U"score=0.2";
  EXPECT_EQ(ParseJudgeScore(nul), 0.2);
}

}  // namespace
}  // namespace qo::evaluation
