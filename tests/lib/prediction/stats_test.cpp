#include "lib/prediction/stats.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace qo::prediction {
namespace {

// The augmenting-path count: one depth-first search per left node.
int64_t Reference(const std::vector<std::vector<int32_t>>& adj, int32_t right) {
  std::vector<int32_t> holder(right, -1);
  int64_t total = 0;
  for (size_t g = 0; g < adj.size(); ++g) {
    std::vector<bool> seen(right, false);
    std::function<bool(int32_t)> try_group = [&](int32_t group) {
      for (int32_t c : adj[group]) {
        if (seen[c]) continue;
        seen[c] = true;
        if (holder[c] == -1 || try_group(holder[c])) {
          holder[c] = group;
          return true;
        }
      }
      return false;
    };
    if (try_group(static_cast<int32_t>(g))) ++total;
  }
  return total;
}

TEST(MaximumMatching, SmallCases) {
  EXPECT_EQ(MaximumMatching({}, 0), 0);
  EXPECT_EQ(MaximumMatching({{0}}, 1), 1);
  EXPECT_EQ(MaximumMatching({{0, 1}, {0}}, 2), 2);  // the first group must move to make room
  EXPECT_EQ(MaximumMatching({{0}, {1}, {0}}, 2), 2);
  EXPECT_EQ(MaximumMatching({{0, 0}, {0}}, 1), 1);
}

TEST(MaximumMatching, AgreesWithAugmentingPathsOnRandomGraphs) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    int32_t left = static_cast<int32_t>(rng() % 40), right = 1 + static_cast<int32_t>(rng() % 30);
    std::vector<std::vector<int32_t>> adj(left);
    for (auto& edges : adj) {
      int degree = static_cast<int>(rng() % 4);
      for (int i = 0; i < degree; ++i) edges.push_back(static_cast<int32_t>(rng() % right));
    }
    EXPECT_EQ(MaximumMatching(adj, right), Reference(adj, right)) << "round " << round;
  }
}

TEST(StratumIndex, BandRule) {
  EXPECT_EQ(StratumIndex(0.0, 10), 0);
  EXPECT_EQ(StratumIndex(0.1, 10), 1);
  EXPECT_EQ(StratumIndex(0.35, 10), 3);
  EXPECT_EQ(StratumIndex(0.95, 10), 9);
  EXPECT_EQ(StratumIndex(1.0, 10), 9);
  EXPECT_EQ(StratumIndex(std::nextafter(0.9, 0.0), 10), 8);
  EXPECT_EQ(StratumIndex(1.0, 1), 0);
  EXPECT_EQ(StratumIndex(1.0 / 3.0, 3), 1);
  EXPECT_EQ(StratumIndex(2.0 / 3.0, 3), 2);
  for (int64_t bands : {1, 3, 7, 10, 100}) {
    for (int i = 0; i <= 1000; ++i) {
      double c = i / 1000.0;
      int64_t expected = bands - 1;
      for (int64_t b = 0; b < bands; ++b) {
        if (c < static_cast<double>(b + 1) / static_cast<double>(bands)) {
          expected = b;
          break;
        }
      }
      ASSERT_EQ(StratumIndex(c, bands), expected) << c << " " << bands;
    }
  }
}

TEST(ExactMean, RoundsOnceAndDoesNotOverflow) {
  EXPECT_FALSE(ExactMean({}).has_value());
  EXPECT_EQ(*ExactMean({1.5, -0.5}), 0.5);
  EXPECT_EQ(*ExactMean({1e308, 1e308}), 1e308);
  EXPECT_EQ(ExactSum({1e100, 1.0, -1e100}), 1.0);
  EXPECT_EQ(ExactSum({0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}), 1.0);
}

}  // namespace
}  // namespace qo::prediction
