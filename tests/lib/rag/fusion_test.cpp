#include <gtest/gtest.h>

#include <vector>

#include "lib/rag/fusion.hpp"

namespace qo::rag {
namespace {

TEST(Fusion, ReciprocalRankSumsOccurrencesAndKeepsBestScore) {
  // list A: doc0 (0.4), doc1 (0.3); list B: doc0 (0.9), doc2 (0.8), doc0 again (0.1)
  std::vector<int32_t> keys{0, 1, 0, 2, 0};
  std::vector<double> scores{0.4, 0.3, 0.9, 0.8, 0.1};
  auto fused = ReciprocalRankFuse(keys, scores, {0, 2}, 3, 60);
  ASSERT_EQ(fused.size(), 3u);
  EXPECT_EQ(fused[0].index, 2u);  // B's object: strictly higher own score
  EXPECT_DOUBLE_EQ(fused[0].score, 1.0 / 61 + 1.0 / 61 + 1.0 / 63);
  EXPECT_EQ(fused[1].index, 1u);  // 1/62 ties with doc2's 1/62: first seen first
  EXPECT_EQ(fused[2].index, 3u);
}

TEST(Fusion, EqualFusedScoresKeepFirstSeenOrderAndEmptyListsCount) {
  auto fused = ReciprocalRankFuse({0, 1}, {0.5, 0.5}, {0, 0, 1}, 2, 60);
  ASSERT_EQ(fused.size(), 2u);
  EXPECT_EQ(fused[0].index, 0u);
  EXPECT_EQ(fused[1].index, 1u);
  EXPECT_TRUE(ReciprocalRankFuse({}, {}, {0, 0}, 0, 60).empty());
}

TEST(Fusion, DedupeByScoreSortsStablyAndTiesKeepFirst) {
  auto out = DedupeByScore({0, 1, 0, 2}, {0.2, 0.5, 0.7, 0.5}, 3);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].index, 2u);
  EXPECT_EQ(out[1].index, 1u);
  EXPECT_EQ(out[2].index, 3u);
  EXPECT_EQ(Deduplicate({0, 0, 1}, {0.5, 0.5, 0.1}, 2), (std::vector<size_t>{0, 2}));
  EXPECT_EQ(Deduplicate({0, 1, 0}, {0.4, 0.1, 0.9}, 2), (std::vector<size_t>{2, 1}));  // first-seen place
}

TEST(Fusion, MinMaxScale) {
  std::vector<double> s{1.0, 2.0, 5.0};
  EXPECT_TRUE(MinMaxScale({0, 1, 1}, s));
  EXPECT_EQ(s, (std::vector<double>{0.0, 0.25, 1.0}));
  std::vector<double> same{3.0, 3.0};
  EXPECT_TRUE(MinMaxScale({0, 1}, same));
  EXPECT_EQ(same, (std::vector<double>{0.5, 0.5}));
  std::vector<double> one_source{7.0, 1.0};
  EXPECT_FALSE(MinMaxScale({4, 4}, one_source));
  EXPECT_EQ(one_source, (std::vector<double>{7.0, 1.0}));
  std::vector<double> empty;
  EXPECT_FALSE(MinMaxScale({}, empty));
}

}  // namespace
}  // namespace qo::rag
