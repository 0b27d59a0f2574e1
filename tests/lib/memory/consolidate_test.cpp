/*
 * Checks token sets, their Jaccard similarity and the duplicate plan, then compares the plan with
 * a plain all-pairs version on generated items. A plan is a list of index pairs, the dropped item
 * first and the kept one second. The last part checks random draws against known CPython values.
 */
#include "lib/memory/consolidate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "lib/memory/vector.hpp"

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
    // The set must equal the token list after sorting and removing repeats; unique only drops
    // neighbours, so the sort has to come first.
    std::vector<std::string> slow = ::qo::memory::Tokenize(text);
    std::sort(slow.begin(), slow.end());
    slow.erase(std::unique(slow.begin(), slow.end()), slow.end());
    EXPECT_EQ(::qo::memory::TokenSet(text), slow) << text;
  }
  // Both spellings fold to one token, which sorts after "word" because its first UTF-8 byte is
  // above ASCII.
  EXPECT_EQ(::qo::memory::TokenSet("Ünïcode ÜNÏCODE word"), (std::vector<std::string>{"word", "ünïcode"}));
  // One shared token out of three distinct ones gives 1/3.
  EXPECT_DOUBLE_EQ(::qo::memory::JaccardSorted(::qo::memory::TokenSet("a b"), ::qo::memory::TokenSet("b c")), 1.0 / 3);
  EXPECT_DOUBLE_EQ(::qo::memory::JaccardSorted({}, ::qo::memory::TokenSet("a")), 0.0);
}

TEST(MemoryConsolidate, PlanKeepsAnchorAndSeparatesGroups) {
  std::vector<DedupItem> items = {Item(0, "x y"), Item(1, "x y"), Item(0, "x y", 0.9), Item(0, "x y", 0.1)};
  auto plan = ::qo::memory::PlanDuplicates(items, 0.9, false);
  // The fourth argument must not change the plan or its order.
  EXPECT_EQ(::qo::memory::PlanDuplicates(items, 0.9, false, 4), plan);
  // 2 beats 0 (importance), then 2 absorbs 3; group 1 is alone.
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0], (std::pair<std::size_t, std::size_t>{0, 2}));
  EXPECT_EQ(plan[1], (std::pair<std::size_t, std::size_t>{3, 2}));
}

TEST(MemoryConsolidate, CosineWhenBothHaveEmbeddings) {
  std::vector<DedupItem> items = {Item(0, "same"), Item(0, "same")};
  items[0].has_embedding = items[1].has_embedding = true;
  // The vectors are at right angles, so cosine gives 0 although the texts are equal. With cosine
  // off the same pair has Jaccard 1 and is a duplicate.
  items[0].embedding = {1.0, 0.0};
  items[1].embedding = {0.0, 1.0};
  EXPECT_TRUE(::qo::memory::PlanDuplicates(items, 0.9, true).empty());
  EXPECT_EQ(::qo::memory::PlanDuplicates(items, 0.9, false).size(), 1u);
}

// The plan as every pair in order compares it: the reference the indexed plan must equal.
std::vector<std::pair<std::size_t, std::size_t>> AllPairs(const std::vector<DedupItem>& items, double threshold,
                                                          bool cosine) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  // Groups are taken in order of first appearance, which fixes the order of the pairs in the plan.
  std::vector<int> order;
  for (const DedupItem& it : items) {
    if (std::find(order.begin(), order.end(), it.group) == order.end()) order.push_back(it.group);
  }
  std::vector<char> gone(items.size(), 0);
  std::vector<std::vector<std::string>> sets;
  for (const DedupItem& it : items) sets.push_back(::qo::memory::TokenSet(it.content));
  for (int g : order) {
    for (std::size_t a = 0; a < items.size(); ++a) {
      if (items[a].group != g || gone[a]) continue;
      for (std::size_t b = a + 1; b < items.size(); ++b) {
        if (items[b].group != g || gone[b]) continue;
        double s = cosine && items[a].has_embedding && items[b].has_embedding
                       ? ::qo::memory::Cosine(items[a].embedding, items[b].embedding)
                       : ::qo::memory::JaccardSorted(sets[a], sets[b]);
        // Written as a negation so that a NaN score is skipped as well.
        if (!(s >= threshold)) continue;
        // Higher importance wins, then later creation; on a full tie the earlier index stays.
        bool keep_a = items[a].importance != items[b].importance ? items[a].importance > items[b].importance
                                                                 : items[a].created >= items[b].created;
        out.emplace_back(keep_a ? b : a, keep_a ? a : b);
        gone[keep_a ? b : a] = 1;
        // A dropped anchor may absorb nothing more. The item that beat it has a higher index, so
        // its own turn as anchor is still to come.
        if (!keep_a) break;
      }
    }
  }
  return out;
}

// Texts over a small vocabulary, many of them near-copies of one another, in three groups, some
// empty, some with vectors; importance in a few steps so that ties fall to the creation time.
TEST(MemoryConsolidate, IndexedPlanEqualsAllPairs) {
  const char* words[] = {"alpha", "beta", "gamma", "delta", "eps", "zeta", "eta", "theta", "iota", "kappa"};
  // A fixed seed makes each run use the same items.
  std::uint64_t seed = 7;
  auto next = [&seed](std::uint64_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of such a generator repeat quickly, so the higher ones are used.
    return (seed >> 33) % n;
  };
  for (int round = 0; round < 6; ++round) {
    std::vector<DedupItem> items;
    std::vector<std::string> bases;
    for (int i = 0; i < 12; ++i) {
      std::string text;
      for (std::uint64_t k = 0, n = 1 + next(9); k < n; ++k) text += std::string(words[next(10)]) + " w" + std::to_string(next(40)) + " ";
      bases.push_back(text);
    }
    for (int i = 0; i < 300; ++i) {
      std::string text = bases[next(bases.size())];
      if (next(3) == 0) text += std::string(words[next(10)]);  // one extra word, sometimes new
      // Cutting at half the length can split a word and so create a token found in no base text.
      if (next(4) == 0) text = text.substr(0, text.size() / 2);
      if (next(40) == 0) text = "";
      DedupItem it = Item(static_cast<int>(next(3)), text.c_str(), static_cast<double>(next(4)) / 4,
                          static_cast<double>(next(50)));
      if (next(3) == 0) {
        it.has_embedding = true;
        // The constant third component keeps every vector away from zero length.
        it.embedding = {static_cast<double>(next(3)), static_cast<double>(next(3)), 1.0};
      }
      items.push_back(std::move(it));
    }
    // At 0 and below, items with no word in common match too, which a search by shared words alone
    // would miss. At 1.5 no score is high enough.
    for (double threshold : {0.9, 0.75, 0.5, 0.3, 1.0, 1e-9, 0.0, -1.0, 1.5}) {
      for (bool cosine : {false, true}) {
        auto want = AllPairs(items, threshold, cosine);
        EXPECT_EQ(::qo::memory::PlanDuplicates(items, threshold, cosine), want) << round << " " << threshold << " " << cosine;
        EXPECT_EQ(::qo::memory::PlanDuplicates(items, threshold, cosine, 4), want) << round << " " << threshold;
        // Guards against the comparison passing merely because both plans are empty.
        if (threshold == 0.5) {
          EXPECT_FALSE(want.empty());
        }
      }
    }
  }
}

}  // namespace

#include "lib/memory/random.hpp"

namespace {

// Reference draws of CPython's random.seed(n); random.random().
TEST(MemoryMt19937, MatchesCPythonRandom) {
  ::qo::memory::Mt19937 g(::qo::memory::SeedWords(42));
  // Each draw advances the generator, so these three checks depend on their order.
  EXPECT_DOUBLE_EQ(g.NextDouble(), 0.6394267984578837);
  EXPECT_DOUBLE_EQ(g.NextDouble(), 0.025010755222666936);
  EXPECT_DOUBLE_EQ(g.NextDouble(), 0.27502931836911926);
  EXPECT_DOUBLE_EQ(::qo::memory::Mt19937(::qo::memory::SeedWords(0)).NextDouble(), 0.8444218515250481);
  // This seed does not fit in 32 bits, so it checks that the upper half of the seed counts as
  // well.
  EXPECT_DOUBLE_EQ(::qo::memory::Mt19937(::qo::memory::SeedWords((1ULL << 40) + 5)).NextDouble(), 0.5043802970418443);
}

}  // namespace
