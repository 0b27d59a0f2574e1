/*
 * Checks the ranking measures against values worked out by hand. A RankedList holds, for each
 * retrieved item, the index of the expected item it matches or -1, followed by two counts of
 * expected items that differ when the expected list has repeats.
 */
#include "lib/evaluation/ranking.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace qo::evaluation {
namespace {

// retrieved x, a, y, b against expected a, b, c.
RankedList Worked() { return RankedList{{-1, 0, -1, 1}, 3, 3}; }

TEST(RankingTest, WorkedExample) {
  RankedList r = Worked();
  EXPECT_DOUBLE_EQ(*HitRate(r), 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(*ReciprocalRank(r), 0.5);
  // The hits stand at ranks 2 and 4, with precision 1/2 and 2/4 there; the sum is divided by the 3
  // expected items.
  EXPECT_DOUBLE_EQ(*AveragePrecision(r), (0.5 + 0.5) / 3.0);
  double ndcg = (1 / std::log2(3.0) + 1 / std::log2(5.0)) / (1 + 1 / std::log2(3.0) + 1 / std::log2(4.0));
  EXPECT_NEAR(*BinaryNdcg(r), ndcg, 1e-15);
  EXPECT_DOUBLE_EQ(*PrecisionAtK(r, std::nullopt), 0.5);
  EXPECT_DOUBLE_EQ(*PrecisionAtK(r, 2), 0.5);
  EXPECT_DOUBLE_EQ(*PrecisionAtK(r, 1), 0.0);
  EXPECT_DOUBLE_EQ(*RecallAtK(r, 2), 1.0 / 3.0);
}

TEST(RankingTest, NothingExpectedGivesNothingToMeasure) {
  RankedList r{{-1}, 0, 0};
  EXPECT_FALSE(HitRate(r) || ReciprocalRank(r) || AveragePrecision(r) || BinaryNdcg(r) ||
               PrecisionAtK(r, std::nullopt) || RecallAtK(r, std::nullopt));
}

TEST(RankingTest, RepeatsAndPrefixes) {
  RankedList dd{{0, 0}, 1, 1};
  // Each repeat counts as a hit here, so 1/1 + 2/2 over one expected item exceeds 1. Precision
  // counts the item once and gives 1/2.
  EXPECT_DOUBLE_EQ(*AveragePrecision(dd), 2.0);
  EXPECT_NEAR(*BinaryNdcg(dd), 1 + 1 / std::log2(3.0), 1e-15);
  EXPECT_DOUBLE_EQ(*PrecisionAtK(dd, std::nullopt), 0.5);
  RankedList twice{{0}, 1, 2};
  EXPECT_DOUBLE_EQ(*RecallAtK(twice, std::nullopt), 0.5);
  // A negative k drops items from the end, as a Python slice does: 5 - 2 = 3, and never below 0.
  EXPECT_EQ(PrefixLength(5, -2), 3u);
  EXPECT_EQ(PrefixLength(5, -9), 0u);
  EXPECT_EQ(PrefixLength(5, 9), 5u);
  EXPECT_FALSE(PrecisionAtK(dd, 0));
  EXPECT_DOUBLE_EQ(*RecallAtK(dd, 0), 0.0);
}

TEST(RankingTest, GradedGainsAndOverflow) {
  // A grade g gains 2^g - 1, so grades 1 and 3 gain 1 and 7.
  double want = (1 + 7 / std::log2(3.0)) / (7 + 1 / std::log2(3.0));
  EXPECT_NEAR(GradedNdcg({1, 3}, {3, 1}), want, 1e-15);
  EXPECT_DOUBLE_EQ(GradedNdcg({0}, {0, 0}), 0.0);
  EXPECT_DOUBLE_EQ(GradedNdcg({}, {5000}), 0.0);
  // 2^1024 is beyond the range of a double.
  EXPECT_THROW(GradedNdcg({1024}, {1024}), GradeTooLarge);
}

}  // namespace
}  // namespace qo::evaluation
