/*
 * Fits a small keyword index and checks its weights and scores against worked numbers, then the
 * separate kernels for substring, recency, total score and dates. WeighQuery takes its weights
 * from the fitted index, so Fit comes first.
 */
#include "lib/memory/scoring.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "lib/memory/text.hpp"

namespace qo::memory {
namespace {

KeywordIndex CatsIndex(bool lists) {
  KeywordIndex index;
  // The texts have 3, 2 and 5 tokens, hence the mean of 10/3. "cat" is in two of three texts: ln(1
  // + 1.5/2.5) = ln 1.6.
  index.Fit({"The cat sat", "the dog", "A cat and a cat"}, {"a", "b", std::nullopt}, lists);
  return index;
}

TEST(KeywordIndexTest, FitsIdfAndMeanLength) {
  KeywordIndex index = CatsIndex(false);
  EXPECT_NEAR(index.IdfOf(index.TokenId("cat")), std::log(1.6), 1e-12);
  EXPECT_NEAR(index.IdfOf(index.TokenId("dog")), std::log(8.0 / 3.0), 1e-12);
  EXPECT_NEAR(index.max_idf(), std::log(8.0 / 3.0), 1e-12);
  EXPECT_NEAR(index.avgdl(), 10.0 / 3.0, 1e-12);
  EXPECT_EQ(index.TokenId("bird"), -1);
  EXPECT_NE(index.Cached("a", "The cat sat"), nullptr);
  EXPECT_EQ(index.Cached("a", "The cat sat!"), nullptr);  // content changed
  EXPECT_EQ(index.keys().size(), 2u);                     // the entry without a key is not cached
}

TEST(KeywordIndexTest, WeightedOverlapAndBm25MatchTheWorkedExample) {
  KeywordIndex index = CatsIndex(true);
  QueryWeights q = WeighQuery(index, DistinctInOrder(Tokenize("cat cat the bird")));
  ASSERT_EQ(q.tokens.size(), 3u);
  // "cat" and "the" weigh 0.47 each and the unknown "bird" gets the maximum, 0.9808, giving
  // 1.9208. The first text holds two of them: 0.94/1.9208 = 0.4894.
  EXPECT_NEAR(q.denom, 1.9208, 1e-4);
  const double overlap[] = {0.4894, 0.2447, 0.2447};
  const double bm25[] = {0.2050, 0.1194, 0.1205};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(OverlapScore(q, TermCounts(q, index.At(i), false)), overlap[i], 1e-4);
    EXPECT_NEAR(Bm25Score(q, TermCounts(q, index.At(i), true), index.At(i).length, 1.5, 0.75, index.avgdl()),
                bm25[i], 1e-4);
  }
  // Fresh tokens give the same counts as the index.
  EXPECT_EQ(TermCounts(q, Tokenize("A cat and a cat")), TermCounts(q, index.At(2), true));
}

TEST(KeywordIndexTest, EmptyFitWeighsEveryTokenOne) {
  KeywordIndex index;
  index.Fit({}, {}, false);
  QueryWeights q = WeighQuery(index, {"x", "y"});
  EXPECT_DOUBLE_EQ(q.denom, 2.0);
  // A mean of 1 rather than 0 keeps length ratios defined for an empty index.
  EXPECT_DOUBLE_EQ(index.avgdl(), 1.0);
}

TEST(ScoringKernelsTest, SubstringRecencyAndComposite) {
  EXPECT_DOUBLE_EQ(SubstringShare("paris is lovely", {"paris", "rome"}), 0.5);
  EXPECT_DOUBLE_EQ(SubstringShare("anything", {}), 0.0);
  EXPECT_NEAR(RecencyDecay(365.0, 365.0), std::exp(-1.0), 1e-12);
  // A negative age counts as no age, so the decay never exceeds 1.
  EXPECT_DOUBLE_EQ(RecencyDecay(-3.0, 10.0), 1.0);
  CompositeWeights w;
  EXPECT_NEAR(CompositeTotal(w, 0.5, 0, 0, 1.0, 0.0, 1.0), 0.2, 1e-12);
  // The last argument scales the total: 0.2 times 1.2 is 0.24.
  EXPECT_NEAR(CompositeTotal(w, 0.5, 0, 0, 1.0, 0.0, 1.2), 0.24, 1e-12);
  EXPECT_DOUBLE_EQ(CompositeTotal(w, 1, 1, 1, 1, 1.0, 1.3), 1.0);
  CompositeWeights negative{-1, -1, -1, -1, 0.0};
  // Totals are held between 0 and 1, here at the lower end.
  EXPECT_DOUBLE_EQ(CompositeTotal(negative, 1, 1, 1, 1, 0.0, 1.0), 0.0);
  // Day 0 is the first day of year 1, not the Unix epoch.
  EXPECT_EQ(DaysFromCivil(1, 1, 1), 0);
  EXPECT_EQ(DaysFromCivil(1970, 1, 1), 719162);
}

}  // namespace
}  // namespace qo::memory
