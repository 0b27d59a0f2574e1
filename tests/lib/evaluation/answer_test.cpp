/*
 * Checks how a given answer is compared with an expected one: by token F1 after normalisation and
 * by the cosine of two vectors, with FixedText printing the scores. The tests supply their own
 * Word predicate, so the article boundaries they expect depend on it.
 */
#include "lib/evaluation/answer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lib/evaluation/format.hpp"

namespace qo::evaluation {
namespace {

// Word characters of the tests' texts: ASCII letters and digits, "_", and e acute.
bool Word(char32_t c) {
  return c == U'_' || c == U'\u00e9' || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

std::vector<std::u32string> T(std::u32string_view text) { return NormalizeForF1(text, &Word); }

double F1(std::u32string a, std::u32string b) {
  return TokenF1(TokenViews(a, &Word), TokenViews(b, &Word));
}

TEST(AnswerTest, Normalization) {
  // Underscores go as punctuation before articles are dropped, so _the_ becomes the and vanishes,
  // while theme merely starts with an article and stays.
  EXPECT_EQ(T(U"theme a1 _the_"), (std::vector<std::u32string>{U"theme", U"a1"}));
  EXPECT_EQ(T(U"u.s.a. e-mail"), (std::vector<std::u32string>{U"usa", U"email"}));
  // A letter of another script is a word character: no article boundary next to it.
  EXPECT_EQ(T(U"\u00e9the the\u00e9 the"), (std::vector<std::u32string>{U"\u00e9the", U"the\u00e9"}));
  EXPECT_EQ(T(U"a\u3000an\u2028x"), (std::vector<std::u32string>{U"x"}));
}

TEST(AnswerTest, TokenF1) {
  // Without the article there are 3 tokens against 4. The second cat has no partner, so 2 match
  // and F1 is 2 × 2 / (3 + 4).
  EXPECT_NEAR(F1(U"the cat cat sat", U"cat sat on mat"), 4.0 / 7.0, 1e-15);
  EXPECT_EQ(F1(U"", U"x"), 0.0);
  EXPECT_EQ(F1(U"a", U"the"), 0.0);
}

TEST(AnswerTest, Cosine) {
  std::vector<double> a{3, 4}, b{6, 8}, c{3}, zero{0, 0};
  EXPECT_DOUBLE_EQ(Cosine(a, b), 1.0);
  // The shorter vector counts as padded with zeros: 9 / (5 × 3) = 0.6.
  EXPECT_DOUBLE_EQ(Cosine(a, c), 0.6);
  EXPECT_EQ(Cosine(a, zero), 0.0);
  EXPECT_EQ(Cosine({}, a), 0.0);
}

TEST(FormatTest, TwoDecimalsRoundHalfToEvenOnTheBinaryValue) {
  // 0.125 is exact in binary and so a true tie, which goes to the even digit 2.
  EXPECT_EQ(FixedText(0.125, 2), "0.12");
  EXPECT_EQ(FixedText(0.456, 2), "0.46");
  EXPECT_EQ(FixedText(-0.004, 2), "-0.00");
  EXPECT_EQ(FixedText(1.5, 2), "1.50");
  EXPECT_EQ(FixedText(-NAN, 2), "nan");
  EXPECT_EQ(FixedText(-INFINITY, 2), "-inf");
}

}  // namespace
}  // namespace qo::evaluation
