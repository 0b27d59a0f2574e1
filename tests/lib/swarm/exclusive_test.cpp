#include "lib/swarm/exclusive.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

namespace qo::swarm {
namespace {

std::vector<ExclusiveOverlap> PairwiseScan(const std::vector<std::vector<std::uint32_t>>& claims) {
  std::vector<ExclusiveOverlap> out;
  for (std::size_t i = 0; i < claims.size(); ++i) {
    std::set<std::uint32_t> a(claims[i].begin(), claims[i].end());
    if (a.empty()) continue;
    for (std::size_t j = i + 1; j < claims.size(); ++j) {
      std::set<std::uint32_t> b(claims[j].begin(), claims[j].end());
      ExclusiveOverlap o{i, j, {}};
      std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(o.capabilities));
      if (!o.capabilities.empty()) out.push_back(o);
    }
  }
  return out;
}

void ExpectSame(const std::vector<ExclusiveOverlap>& a, const std::vector<ExclusiveOverlap>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t k = 0; k < a.size(); ++k) {
    EXPECT_EQ(a[k].first, b[k].first);
    EXPECT_EQ(a[k].second, b[k].second);
    EXPECT_EQ(a[k].capabilities, b[k].capabilities);
  }
}

TEST(ExclusiveOverlaps, ThreeClaimantsGiveThreePairsInScanOrder) {
  auto got = FindExclusiveOverlaps({{7}, {}, {7, 2}, {2, 7, 7}});
  ExpectSame(got, {{0, 2, {7}}, {0, 3, {7}}, {2, 3, {2, 7}}});
}

TEST(ExclusiveOverlaps, EmptyAndDisjointClaimsGiveNothing) {
  EXPECT_TRUE(FindExclusiveOverlaps({}).empty());
  EXPECT_TRUE(FindExclusiveOverlaps({{}, {}}).empty());
  EXPECT_TRUE(FindExclusiveOverlaps({{1, 2}, {3}, {4, 5}}).empty());
}

TEST(ExclusiveOverlaps, MatchesThePairwiseScanOnRandomClaims) {
  std::mt19937 rng(63);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::vector<std::uint32_t>> claims(60);
    const std::uint32_t universe = 5 + round * 10;
    for (auto& c : claims) {
      int k = static_cast<int>(rng() % 6);
      for (int x = 0; x < k; ++x) c.push_back(rng() % universe);
    }
    ExpectSame(FindExclusiveOverlaps(claims), PairwiseScan(claims));
  }
}

}  // namespace
}  // namespace qo::swarm
