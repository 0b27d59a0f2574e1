#include "lib/base/stepped_map.hpp"

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Everything the map holds, read by iteration: each entry once, and the same entries as `reference`.
template <class Map, class Ref>
void ExpectSameEntries(const Map& map, const Ref& reference) {
  ASSERT_EQ(map.size(), reference.size());
  std::size_t seen = 0;
  std::unordered_set<typename Ref::key_type> keys;
  for (const auto& [key, value] : map) {
    ASSERT_TRUE(keys.insert(key).second) << "visited twice: " << key;
    auto it = reference.find(key);
    ASSERT_NE(it, reference.end()) << key;
    ASSERT_EQ(value, it->second) << key;
    ++seen;
  }
  ASSERT_EQ(seen, reference.size());
}

// Random insertions, overwrites, lookups and erasures against std::unordered_map, checked at sizes
// that stop at every stage of a growth (just before, in the middle of and after the old table's
// emptying), including erasures of entries still in the old table.
TEST(SteppedMap, AgreesWithUnorderedMapThroughEveryStageOfGrowth) {
  for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 64u, 65u, 100u, 1000u, 4096u, 4097u, 5000u, 70000u}) {
    std::mt19937_64 rng(n);
    qo::SteppedMap<std::uint64_t, std::uint64_t> map;
    std::unordered_map<std::uint64_t, std::uint64_t> reference;
    bool saw_growing = false;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t key = rng() % (2 * n + 1);
      switch (rng() % 4) {
        case 0:
        case 1: {
          auto [it, made] = map.try_emplace(key, i);
          auto [rit, rmade] = reference.try_emplace(key, i);
          ASSERT_EQ(made, rmade);
          ASSERT_EQ(it->first, key);
          ASSERT_EQ(it->second, rit->second);
          break;
        }
        case 2:
          map[key] = i;
          reference[key] = i;
          break;
        case 3:
          ASSERT_EQ(map.erase(key), reference.erase(key));
          break;
      }
      saw_growing |= map.growing();
      ASSERT_EQ(map.size(), reference.size());
      ASSERT_EQ(map.contains(key), reference.count(key) == 1);
    }
    ExpectSameEntries(map, reference);
    if (n >= 1000) {
      EXPECT_TRUE(saw_growing) << n;
    }
    EXPECT_LE(map.most_moved(), decltype(map)::kMovesPerStep);
  }
}

// No single insertion moves more than the step's bound, at any size: the old table is emptied a few
// entries at a time, and is gone before the next growth.
TEST(SteppedMap, NoInsertionMovesMoreThanABoundedNumberOfEntries) {
  qo::SteppedMap<std::uint64_t, int> map;
  std::size_t growths = 0;
  bool was_growing = false;
  for (std::uint64_t i = 0; i < 1'000'000; ++i) {
    map.try_emplace(i * 2654435761u, 0);
    if (map.growing() && !was_growing) ++growths;
    was_growing = map.growing();
  }
  EXPECT_EQ(map.size(), 1'000'000u);
  EXPECT_GE(growths, 16u);  // 8 buckets to 2^20
  EXPECT_GE(map.most_moved(), 1u);
  EXPECT_LE(map.most_moved(), decltype(map)::kMovesPerStep);
  EXPECT_GE(qo::SteppedCounts().growths.load(), 16u);
  EXPECT_LE(qo::SteppedCounts().most_moved.load(), decltype(map)::kMovesPerStep);
}

// Entries keep their addresses while the tables grow around them; iteration during growth visits
// the entries of both tables once each, and erasing by iterator as it goes leaves the rest.
TEST(SteppedMap, ReferencesSurviveGrowthAndIterationErasesAsItGoes) {
  qo::SteppedMap<std::string, std::unique_ptr<int>> map;
  std::vector<std::pair<std::string, int*>> kept;
  for (int i = 0; i < 3000; ++i) {
    auto [it, made] = map.try_emplace("k" + std::to_string(i), std::make_unique<int>(i));
    ASSERT_TRUE(made);
    kept.emplace_back(it->first, it->second.get());
  }
  while (!map.growing()) map.try_emplace("g" + std::to_string(map.size()), std::make_unique<int>(-1));
  for (const auto& [key, value] : kept) {
    auto it = map.find(key);
    ASSERT_NE(it, map.end());
    ASSERT_EQ(it->second.get(), value);
  }
  std::size_t visited = 0, left = 0;
  for (auto it = map.begin(); it != map.end();) {
    ++visited;
    if (*it->second % 2 == 0) {
      it = map.erase(it);
    } else {
      ++it;
      ++left;
    }
  }
  EXPECT_EQ(map.size(), left);
  EXPECT_EQ(visited, left + 1500);  // the even ones of 0..2999
  for (int i = 0; i < 3000; ++i) EXPECT_EQ(map.contains("k" + std::to_string(i)), i % 2 == 1) << i;
  map.clear();
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.begin(), map.end());
  map["again"] = std::make_unique<int>(1);  // usable after clear
  EXPECT_EQ(*map.find("again")->second, 1);
}

// A key type whose hash and equality are counted: each operation hashes its key once, growth
// hashes nothing, and equality runs only for entries of the same hash (every key here collides, so
// they all share one chain).
struct Counted {
  int key;
  bool operator==(const Counted& o) const { return key == o.key; }
};
int hashes = 0;
struct CountedHash {
  std::size_t operator()(const Counted& c) const {
    ++hashes;
    return c.key % 3;  // three hashes in all: long chains
  }
};

TEST(SteppedMap, GrowthCallsNeitherTheHashNorTheEqualityAndCollisionsStayCorrect) {
  qo::SteppedMap<Counted, int, CountedHash> map;
  hashes = 0;
  for (int i = 0; i < 600; ++i) ASSERT_TRUE(map.try_emplace(Counted{i}, i).second);
  EXPECT_EQ(hashes, 600);
  for (int i = 0; i < 600; ++i) ASSERT_EQ(map.find(Counted{i})->second, i);
  EXPECT_FALSE(map.try_emplace(Counted{5}, -1).second);
  EXPECT_EQ(map.find(Counted{5})->second, 5);
  EXPECT_EQ(map.erase(Counted{5}), 1u);
  EXPECT_EQ(map.erase(Counted{5}), 0u);
  EXPECT_EQ(map.size(), 599u);
}

// Room made ahead for an empty table takes the whole fill without a growth; on a table that holds
// entries it changes nothing, and the table still grows in steps.
TEST(SteppedSet, ReserveAheadTakesTheFillWithoutGrowing) {
  qo::SteppedSet<std::uint64_t> ids;
  ids.reserve(50000);
  for (std::uint64_t i = 0; i < 50000; ++i) {
    ASSERT_TRUE(ids.insert(i).second);
    ASSERT_FALSE(ids.growing()) << i;
  }
  EXPECT_EQ(ids.most_moved(), 0u);
  ids.reserve(1u << 22);  // not empty: no one-step rehash of 50,000 entries
  EXPECT_FALSE(ids.growing());
  for (std::uint64_t i = 50000; i < 200000; ++i) ASSERT_TRUE(ids.insert(i).second);
  EXPECT_LE(ids.most_moved(), decltype(ids)::kMovesPerStep);
  for (std::uint64_t i = 0; i < 200000; i += 997) ASSERT_TRUE(ids.contains(i)) << i;
}

TEST(SteppedSet, InsertsOnceAndMovesWithItsOwner) {
  qo::SteppedSet<std::string> seen;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 20000; ++i) ASSERT_EQ(seen.insert("s" + std::to_string(i)).second, round == 0);
  }
  EXPECT_EQ(seen.size(), 20000u);
  qo::SteppedSet<std::string> moved = std::move(seen);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(moved.size(), 20000u);
  EXPECT_TRUE(moved.contains("s19999"));
  std::unordered_set<std::string> all(moved.begin(), moved.end());
  EXPECT_EQ(all.size(), 20000u);
}

// A large table gives its old buckets back a megabyte at a time as the moves empty them, and finds,
// iterates and erases every entry meanwhile.
TEST(SteppedSet, LargeGrowthGivesOldBucketsBackInSteps) {
  qo::SteppedSet<std::uint64_t> ids;
  ids.reserve(std::size_t{1} << 20);  // 8 MB of buckets: a growth past a million entries
  const std::uint64_t returned_before = qo::SteppedCounts().returned_in_steps.load();
  std::uint64_t n = 0;
  bool grew = false;
  std::size_t checks = 0;
  while (!grew || ids.growing()) {
    ASSERT_TRUE(ids.insert(n).second) << n;
    ++n;
    if (ids.growing()) grew = true;
    const std::uint64_t returned = qo::SteppedCounts().returned_in_steps.load() - returned_before;
    if (ids.growing() && returned > checks * (std::size_t{2} << 20)) {
      ++checks;
      for (std::uint64_t m = 0; m < n; m += 7) ASSERT_TRUE(ids.contains(m)) << m;
      ASSERT_FALSE(ids.contains(n + 1));
      std::size_t seen = 0;
      for (std::uint64_t v : ids) seen += v < n;
      ASSERT_EQ(seen, ids.size());
      ASSERT_EQ(ids.erase(n - 1), 1u);  // taken out and put back
      ASSERT_TRUE(ids.insert(n - 1).second);
    }
  }
  const std::uint64_t returned = qo::SteppedCounts().returned_in_steps.load() - returned_before;
  EXPECT_GE(returned, (std::size_t{8} << 20) - (std::size_t{2} << 20));
  EXPECT_GE(checks, 2u);
  EXPECT_EQ(ids.size(), n);
  for (std::uint64_t m = 0; m < n; ++m) ASSERT_TRUE(ids.contains(m)) << m;
}

}  // namespace
