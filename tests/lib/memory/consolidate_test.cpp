#include "lib/memory/consolidate.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "lib/memory/text.hpp"

namespace {

using ::qo::memory::DedupItem;

DedupItem Item(int group, const char* text, double importance = 0.5, double created = 0.0) {
  DedupItem it;
  it.group = group;
  it.content = text;
  it.importance = importance;
  it.created = created;
  return it;
}

TEST(MemoryConsolidate, TokenSetAndJaccard) {
  EXPECT_EQ(::qo::memory::TokenSet("B a b A"), (std::vector<std::string>{"a", "b"}));
  // The ASCII path and the Unicode tokenizer agree.
  for (const char* text : {"Don't stop-me NOW a_1 x9 --", "  ", "Zed_ZED zed", "tab\tnew\nline"}) {
    std::vector<std::string> slow = ::qo::memory::Tokenize(text);
    std::sort(slow.begin(), slow.end());
    slow.erase(std::unique(slow.begin(), slow.end()), slow.end());
    EXPECT_EQ(::qo::memory::TokenSet(text), slow) << text;
  }
  EXPECT_EQ(::qo::memory::TokenSet("Ünïcode ÜNÏCODE word"), (std::vector<std::string>{"word", "ünïcode"}));
  EXPECT_DOUBLE_EQ(::qo::memory::JaccardSorted(::qo::memory::TokenSet("a b"), ::qo::memory::TokenSet("b c")), 1.0 / 3);
  EXPECT_DOUBLE_EQ(::qo::memory::JaccardSorted({}, ::qo::memory::TokenSet("a")), 0.0);
}

TEST(MemoryConsolidate, PlanKeepsAnchorAndSeparatesGroups) {
  std::vector<DedupItem> items = {Item(0, "x y"), Item(1, "x y"), Item(0, "x y", 0.9), Item(0, "x y", 0.1)};
  auto plan = ::qo::memory::PlanDuplicates(items, 0.9, false);
  EXPECT_EQ(::qo::memory::PlanDuplicates(items, 0.9, false, 4), plan);
  // 2 beats 0 (importance), then 2 absorbs 3; group 1 is alone.
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0], (std::pair<std::size_t, std::size_t>{0, 2}));
  EXPECT_EQ(plan[1], (std::pair<std::size_t, std::size_t>{3, 2}));
}

TEST(MemoryConsolidate, CosineWhenBothHaveEmbeddings) {
  std::vector<DedupItem> items = {Item(0, "same"), Item(0, "same")};
  items[0].has_embedding = items[1].has_embedding = true;
  items[0].embedding = {1.0, 0.0};
  items[1].embedding = {0.0, 1.0};
  EXPECT_TRUE(::qo::memory::PlanDuplicates(items, 0.9, true).empty());
  EXPECT_EQ(::qo::memory::PlanDuplicates(items, 0.9, false).size(), 1u);
}

}  // namespace

#include "lib/memory/random.hpp"

namespace {

// Reference draws of CPython's random.seed(n); random.random().
TEST(MemoryMt19937, MatchesCPythonRandom) {
  ::qo::memory::Mt19937 g(::qo::memory::SeedWords(42));
  EXPECT_DOUBLE_EQ(g.NextDouble(), 0.6394267984578837);
  EXPECT_DOUBLE_EQ(g.NextDouble(), 0.025010755222666936);
  EXPECT_DOUBLE_EQ(g.NextDouble(), 0.27502931836911926);
  EXPECT_DOUBLE_EQ(::qo::memory::Mt19937(::qo::memory::SeedWords(0)).NextDouble(), 0.8444218515250481);
  EXPECT_DOUBLE_EQ(::qo::memory::Mt19937(::qo::memory::SeedWords((1ULL << 40) + 5)).NextDouble(), 0.5043802970418443);
}

}  // namespace
