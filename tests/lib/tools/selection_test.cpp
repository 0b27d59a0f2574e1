/*
 * Pins down the text search behind tool selection with small inputs whose results can be worked
 * out by hand. Word splitting is checked first because a query's tokens drive the ranking.
 * Substring matching and BM25 ranking follow, including ties, cutoffs and queries without a single
 * word.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lib/tools/selection.hpp"

namespace qo {
namespace {

TEST(Tokenize, WordRules) {
  using V = std::vector<std::string>;
  EXPECT_EQ(selection::Tokenize("Get-Weather_now!"), (V{"get", "weather_now"}));
  EXPECT_EQ(selection::Tokenize("  "), V{});
  // The literal is split because a hex escape takes every hex digit after it, and "e" is one.
  EXPECT_EQ(selection::Tokenize("Stra\xC3\x9F" "e caf\xC3\xA9"), (V{"stra\xC3\x9F" "e", "caf\xC3\xA9"}));
  // Combining acute accent separates tokens; superscript two and Roman numeral are numeric.
  EXPECT_EQ(selection::Tokenize("cafe\xCC\x81x"), (V{"cafe", "x"}));
  EXPECT_EQ(selection::Tokenize("x\xC2\xB2 \xE2\x85\xA0"), (V{"x\xC2\xB2", "\xE2\x85\xB0"}));
  EXPECT_EQ(selection::Tokenize("\xE5\xA4\xA9\xE6\xB0\x94"), V{"\xE5\xA4\xA9\xE6\xB0\x94"});
}

TEST(KeywordMatches, AnyWordAsSubstring) {
  std::vector<std::string> texts = {"calculator Evaluate math ", "web_search Search the web web"};
  EXPECT_EQ(selection::KeywordMatches("CALC", texts), (std::vector<bool>{true, false}));
  EXPECT_EQ(selection::KeywordMatches("math web", texts), (std::vector<bool>{true, true}));
  // A blank query has no words, so it matches nothing rather than everything.
  EXPECT_EQ(selection::KeywordMatches("   ", texts), (std::vector<bool>{false, false}));
}

TEST(Rank, ScoresFollowBm25) {
  std::vector<selection::DocumentFields> one = {{"weather"}};
  auto r = selection::Rank("weather", one, std::nullopt);
  ASSERT_EQ(r.size(), 1u);
  // With N documents, n of them matching, idf is ln(1 + (N - n + 0.5) / (n + 0.5)): here ln(1 +
  // 0.5 / 1.5) = ln(4/3). One occurrence in a document of average length leaves that unscaled.
  EXPECT_DOUBLE_EQ(r[0].score, std::log(4.0 / 3.0));

  std::vector<selection::DocumentFields> two = {{"weather"}, {"stocks"}};
  r = selection::Rank("weather", two, std::nullopt);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_DOUBLE_EQ(r[0].score, std::log(2.0));
  auto twice = selection::Rank("weather weather", two, std::nullopt);
  EXPECT_DOUBLE_EQ(twice[0].score, 2 * r[0].score);
}

TEST(Rank, OrderTiesAndCutoff) {
  std::vector<selection::DocumentFields> docs = {
      {"a", "x"}, {"b", "weather now"}, {"c", "weather"}, {"d", "weather now"}};
  auto r = selection::Rank("weather", docs, std::nullopt);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].index, 2u);  // shorter document first
  EXPECT_EQ(r[1].index, 1u);  // equal scores keep input order
  EXPECT_EQ(r[2].index, 3u);
  EXPECT_EQ(selection::Rank("weather", docs, 0).size(), 0u);
  EXPECT_EQ(selection::Rank("weather", docs, 10).size(), 3u);
  // A negative limit drops hits from the end: three matches less one leaves two.
  auto neg = selection::Rank("weather", docs, -1);
  ASSERT_EQ(neg.size(), 2u);
  EXPECT_EQ(neg[1].index, 1u);
}

TEST(Rank, EmptyQueryRefusedEvenWithoutDocuments) {
  EXPECT_THROW(selection::Rank("?!", {}, std::nullopt), selection::EmptyQuery);
  EXPECT_TRUE(selection::Rank("weather", {}, std::nullopt).empty());
  std::vector<selection::DocumentFields> empty_docs = {{""}, {}};
  EXPECT_TRUE(selection::Rank("weather", empty_docs, std::nullopt).empty());
}

}  // namespace
}  // namespace qo
