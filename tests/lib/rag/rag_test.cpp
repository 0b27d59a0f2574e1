#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lib/rag/keyword_rerank.hpp"

namespace qo::rag {
namespace {

using Strings = std::vector<std::string>;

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
