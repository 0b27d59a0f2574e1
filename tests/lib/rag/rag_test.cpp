#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lib/rag/keyword_rerank.hpp"
#include "lib/rag/query_rules.hpp"

namespace qo::rag {
namespace {

using Strings = std::vector<std::string>;

TEST(QueryRules, EntitiesInExpressionOrderOnce) {
  EXPECT_EQ(ExtractEntities("In 2024 NASA visited New York"), (Strings{"New York", "NASA", "2024"}));
  EXPECT_EQ(ExtractEntities("NASA and NASA, New York and New  York"), (Strings{"New York", "New  York", "NASA"}));
  EXPECT_EQ(ExtractEntities("12345 2024-1 2024-01-02"), (Strings{"2024", "2024-01-02"}));
  EXPECT_EQ(ExtractEntities("\xc3\x89mile Zola"), Strings{});  // an accented capital starts no entity word
  EXPECT_EQ(ExtractEntities(""), Strings{});
}

TEST(QueryRules, ConceptsAndAcronyms) {
  EXPECT_EQ(ExtractConcepts("What's RAG?"), (Strings{"what", "s", "rag"}));
  EXPECT_EQ(ReplaceAcronym("ml and ML-ops, not HTML", "ML", "ML (machine learning)"),
            "ML (machine learning) and ML (machine learning)-ops, not HTML");
  EXPECT_EQ(ReplaceAcronym("use C++ now", "C++", "C++ (a language)"), "use C++ now");  // no word char after +
  EXPECT_EQ(ReplaceAcronym("a.b", "a.b", "X"), "X");
  EXPECT_EQ(StripWhitespace(" \t\xe2\x80\x83x y\xc2\xa0\n"), "x y");
  EXPECT_EQ(StripWhitespace("   "), "");
}

TEST(KeywordRerank, WorkedExample) {
  Strings texts = {"Alpha beta", "beta gamma", "delta"};
  std::vector<double> scores = {0.2, 0.9, 0.5};
  KeywordRanking r = RankByKeywordOverlap("alpha, BETA beta", texts, scores);
  EXPECT_EQ(r.overlap[0], 1.0);
  EXPECT_NEAR(r.overlap[1], 0.32395, 1e-5);
  EXPECT_EQ(r.order, (std::vector<size_t>{0, 1, 2}));
  EXPECT_EQ(RankByKeywordOverlap("beta", texts, scores).order, (std::vector<size_t>{1, 0, 2}));
  EXPECT_EQ(RankByKeywordOverlap("alpha omega", texts, scores).order, (std::vector<size_t>{0, 1, 2}));
  EXPECT_DOUBLE_EQ(RankByKeywordOverlap("alpha omega", texts, scores).overlap[0], 0.5);
  EXPECT_EQ(RankByKeywordOverlap("?!", texts, scores).order, (std::vector<size_t>{1, 2, 0}));
  EXPECT_TRUE(RankByKeywordOverlap("x", {}, {}).order.empty());
}

}  // namespace
}  // namespace qo::rag
