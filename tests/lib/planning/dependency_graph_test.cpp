#include "lib/planning/dependency_graph.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qo::planning {
namespace {

using Groups = std::vector<std::vector<std::uint32_t>>;

TEST(DependencyCycles, FindsGroupsOfTwoOrMoreInOrderOfSmallestNode) {
  // 0 -> 1 -> 0; 2 -> 3 -> 4 -> 2; 5 depends on itself only; 6 -> 0 reaches a cycle but is not in it.
  Adjacency edges{{1}, {0}, {3}, {4}, {2}, {5}, {0}};
  EXPECT_EQ(DependencyCycles(edges), (Groups{{0, 1}, {2, 3, 4}}));
}

TEST(DependencyCycles, ChainsAndEmptyGraphsHaveNone) {
  EXPECT_TRUE(DependencyCycles({}).empty());
  Adjacency chain(200000);
  for (std::uint32_t i = 1; i < chain.size(); ++i) chain[i].push_back(i - 1);
  EXPECT_TRUE(DependencyCycles(chain).empty());  // deep, and no recursion
}

TEST(DependencyCycles, OneLongRingIsOneGroupAndOutOfRangeEdgesAreIgnored) {
  Adjacency ring(100000);
  for (std::uint32_t i = 0; i < ring.size(); ++i) ring[i] = {(i + 1) % 100000u, 4000000u};
  Groups groups = DependencyCycles(ring);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].size(), 100000u);
  EXPECT_EQ(groups[0].front(), 0u);
}

TEST(CheckDependencies, SelfFirstThenMissingInMapAndListOrder) {
  // Numbers: 0=a 1=b 2=c (tasks), 3=x 4=y (no task). Entries: a:[a, x, a], b:[y, b], c:[a].
  std::vector<std::uint32_t> key_of{0, 1, 2};
  Adjacency deps{{0, 3, 0}, {4, 1}, {0}};
  std::vector<bool> known{true, true, true, false, false};
  auto found = CheckDependencies(key_of, deps, known);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].kind, DependencyFinding::kSelf);
  EXPECT_EQ(found[0].key, 0u);
  EXPECT_EQ(found[0].position, 0u);
  EXPECT_EQ(found[1].kind, DependencyFinding::kSelf);
  EXPECT_EQ(found[1].key, 1u);
  EXPECT_EQ(found[1].position, 1u);
  EXPECT_EQ(found[2].kind, DependencyFinding::kMissing);
  EXPECT_EQ(found[2].position, 1u);
  EXPECT_EQ(found[3].kind, DependencyFinding::kMissing);
  EXPECT_EQ(found[3].key, 1u);
  EXPECT_EQ(found[3].position, 0u);
}

TEST(CheckDependencies, AKeyThatIsNoTaskListingItselfGetsBoth) {
  auto found = CheckDependencies({0}, {{0}}, {false});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].kind, DependencyFinding::kSelf);
  EXPECT_EQ(found[1].kind, DependencyFinding::kMissing);
}

}  // namespace
}  // namespace qo::planning
