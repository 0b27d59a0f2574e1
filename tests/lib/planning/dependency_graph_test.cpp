#include "lib/planning/dependency_graph.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qo::planning {
namespace {

using Groups = std::vector<std::vector<std::uint32_t>>;
using Lists = std::vector<std::vector<std::uint32_t>>;

TEST(DependencyCycles, FindsGroupsOfTwoOrMoreInOrderOfSmallestNode) {
  // 0 -> 1 -> 0; 2 -> 3 -> 4 -> 2; 5 depends on itself only; 6 -> 0 reaches a cycle but is not in it.
  Rows edges = Rows::FromLists({{1}, {0}, {3}, {4}, {2}, {5}, {0}});
  EXPECT_EQ(DependencyCycles(edges), (Groups{{0, 1}, {2, 3, 4}}));
}

TEST(DependencyCycles, ChainsAndEmptyGraphsHaveNone) {
  EXPECT_TRUE(DependencyCycles(Rows()).empty());
  Rows chain;
  chain.EndRow();
  for (std::uint32_t i = 1; i < 200000; ++i) {
    chain.Add(i - 1);
    chain.EndRow();
  }
  EXPECT_TRUE(DependencyCycles(chain).empty());  // deep, and no recursion
}

TEST(DependencyCycles, OneLongRingIsOneGroupAndOutOfRangeEdgesAreIgnored) {
  Lists ring(100000);
  for (std::uint32_t i = 0; i < ring.size(); ++i) ring[i] = {(i + 1) % 100000u, 4000000u};
  Groups groups = DependencyCycles(Rows::FromLists(ring));
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].size(), 100000u);
  EXPECT_EQ(groups[0].front(), 0u);
}

TEST(CheckDependencies, SelfFirstThenMissingInMapAndListOrder) {
  // Numbers: 0=a 1=b 2=c (tasks), 3=x 4=y (no task). Entries: a:[a, x, a], b:[y, b], c:[a].
  std::vector<std::uint32_t> key_of{0, 1, 2};
  Rows deps = Rows::FromLists({{0, 3, 0}, {4, 1}, {0}});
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
  auto found = CheckDependencies({0}, Rows::FromLists({{0}}), {false});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].kind, DependencyFinding::kSelf);
  EXPECT_EQ(found[1].kind, DependencyFinding::kMissing);
}

TEST(Rows, GroupedKeepsTheGivenOrderWithinEachRow) {
  // Pairs (row, value) in any row order; rows without pairs are empty.
  std::vector<std::uint32_t> row_of{2, 0, 2, 0, 3}, value{7, 1, 8, 2, 9};
  Rows rows = Rows::Grouped(5, row_of, value);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(Lists(1, {rows[0].begin(), rows[0].end()}), (Lists{{1, 2}}));
  EXPECT_TRUE(rows[1].empty());
  EXPECT_EQ(Lists(1, {rows[2].begin(), rows[2].end()}), (Lists{{7, 8}}));
  EXPECT_EQ(rows[3].size(), 1u);
  EXPECT_EQ(rows[3][0], 9u);
  EXPECT_TRUE(rows[4].empty());
  EXPECT_EQ(Rows::Grouped(0, {}, {}).size(), 0u);
}

}  // namespace
}  // namespace qo::planning
