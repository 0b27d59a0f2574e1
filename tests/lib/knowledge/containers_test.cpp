#include "lib/knowledge/containers.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "lib/knowledge/bm25.hpp"

namespace qo::knowledge {
namespace {

TEST(Segmented, ElementsStayWhereTheyAreAsItGrows) {
  Segmented<std::string> items;
  items.push_back("first");
  const std::string* first = &items[0];
  for (int i = 1; i < 3 * static_cast<int>(Segmented<std::string>::kBlock) + 7; ++i) {
    items.emplace_back("item " + std::to_string(i));
  }
  EXPECT_EQ(first, &items[0]);
  EXPECT_EQ(*first, "first");
  EXPECT_EQ(items.size(), 3 * Segmented<std::string>::kBlock + 7);
  EXPECT_EQ(items[Segmented<std::string>::kBlock], "item " + std::to_string(Segmented<std::string>::kBlock));
  EXPECT_EQ(items.back(), "item " + std::to_string(items.size() - 1));
  std::size_t seen = 0;
  items.ForEach([&](const std::string& s) { EXPECT_EQ(s, items[seen++]); });
  EXPECT_EQ(seen, items.size());
  items.clear();
  EXPECT_TRUE(items.empty());
}

// Records hold their own keys; ids of erased records are reused, as the stores' slots are after a
// compaction. Every key must stay findable through the backward shifts of deletes and the growth
// of each part.
TEST(KeyTable, FindsEveryKeyThroughChurnAndReuse) {
  KeyTable table;
  std::vector<std::string> keys;  // by record id; empty: free
  std::vector<std::uint32_t> free_ids;
  std::map<std::string, std::uint32_t> model;
  auto key_of = [&](std::uint32_t id) -> const std::string& { return keys[id]; };
  for (int i = 0; i < 30000; ++i) {
    std::string key = "chunk-" + std::to_string(i * 7919 % 20011);
    const std::uint32_t found = table.Find(key, KeyTable::Hash(key), key_of);
    auto it = model.find(key);
    ASSERT_EQ(found, it == model.end() ? KeyTable::kNone : it->second) << key;
    if (it == model.end()) {
      std::uint32_t id;
      if (!free_ids.empty()) {
        id = free_ids.back();
        free_ids.pop_back();
      } else {
        id = static_cast<std::uint32_t>(keys.size());
        keys.emplace_back();
      }
      keys[id] = key;
      table.Insert(id, KeyTable::Hash(key));
      model.emplace(key, id);
    } else if (i % 2 == 0) {
      EXPECT_TRUE(table.Erase(found, KeyTable::Hash(key)));
      keys[found].clear();
      free_ids.push_back(found);
      model.erase(it);
    }
  }
  EXPECT_EQ(table.size(), model.size());
  for (const auto& [key, id] : model) EXPECT_EQ(table.Find(key, KeyTable::Hash(key), key_of), id) << key;
  EXPECT_EQ(table.Find("absent", KeyTable::Hash("absent"), key_of), KeyTable::kNone);
  EXPECT_FALSE(table.Erase(999999, KeyTable::Hash("absent")));  // an id never filed
  table.Clear();
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.Find(model.begin()->first, KeyTable::Hash(model.begin()->first), key_of), KeyTable::kNone);
}

// The index over many chunks and terms (its tables grow across blocks and shards) keeps every
// statistic and finds what it holds after removals and re-insertions.
TEST(Bm25IndexGrowth, ManyChunksAndTermsAcrossBlocksAndShards) {
  Bm25Index index;
  const int n = 3 * static_cast<int>(Segmented<int>::kBlock);
  for (int i = 0; i < n; ++i) {
    index.Set("c" + std::to_string(i), "common term" + std::to_string(i) + " shared" + std::to_string(i % 10), "s");
  }
  EXPECT_EQ(index.NDocs(), n);
  EXPECT_EQ(index.Df("common"), n);
  EXPECT_EQ(index.Df("shared3"), n / 10 + (n % 10 > 3 ? 1 : 0));
  for (int i = 0; i < n; i += 2) index.Remove("c" + std::to_string(i), true);
  EXPECT_EQ(index.NDocs(), n / 2);
  EXPECT_EQ(index.Df("term0"), 0);
  EXPECT_EQ(index.Df("term1"), 1);
  index.Set("c0", "term0 again", "s");
  EXPECT_EQ(index.Df("term0"), 1);
  EXPECT_EQ(index.DocLen("c0"), 2);
  std::vector<Bm25Hit> hits = index.Search({"term" + std::to_string(n - 1)}, nullptr, 5);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].id, "c" + std::to_string(n - 1));
}

}  // namespace
}  // namespace qo::knowledge
