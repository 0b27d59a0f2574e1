#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/knowledge/bm25.hpp"

namespace qo::knowledge {
namespace {

using Strings = std::vector<std::string>;

Bm25Index CatCorpus() {
  Bm25Index index;
  index.Set("c1", "the cat sat", "s1");
  index.Set("c2", "the dog barked at the cat", "s1");
  index.Set("c3", "a bird", "s2");
  return index;
}

TEST(Bm25Search, WholeIndexStatistics) {
  Bm25Index index = CatCorpus();
  std::vector<Bm25Hit> hits = index.Search({"cat"}, nullptr, 10);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].id, "c1");
  EXPECT_NEAR(hits[0].score, 0.511885, 1e-6);
  EXPECT_EQ(hits[1].id, "c2");
  EXPECT_NEAR(hits[1].score, 0.365374, 1e-6);
  // Equal to the term score of the one-term formula, bit for bit.
  EXPECT_EQ(hits[0].score, Bm25TermScore(1, 2, 3, 3, 11.0 / 3.0));

  std::vector<Bm25Hit> twice = index.Search({"cat", "cat"}, nullptr, 10);
  EXPECT_NEAR(twice[0].score, 1.023770, 1e-6);
  EXPECT_EQ(twice[0].score, hits[0].score + hits[0].score);
}

TEST(Bm25Search, SubsetStatisticsCountUnknownIdsOnce) {
  Bm25Index index = CatCorpus();
  Strings subset = {"c2", "c3", "c2"};
  std::vector<Bm25Hit> hits = index.Search({"cat"}, &subset, 10);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].id, "c2");
  EXPECT_NEAR(hits[0].score, 0.565834, 1e-6);
  // An id the index lacks counts in the corpus with length 0.
  Strings with_unknown = {"c2", "zz", "zz"};
  std::vector<Bm25Hit> other = index.Search({"cat"}, &with_unknown, 10);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].score, Bm25TermScore(1, 1, 2, 6, 3.0));
  Strings empty;
  EXPECT_TRUE(index.Search({"cat"}, &empty, 10).empty());
}

TEST(Bm25Search, TiesGoByOrdinalAndTheLimitCuts) {
  Bm25Index index;
  index.Set("b", "alpha beta", std::nullopt);
  index.Set("a", "alpha gamma", std::nullopt);
  index.Set("c", "alpha delta", std::nullopt);
  std::vector<Bm25Hit> hits = index.Search({"alpha"}, nullptr, 2);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].id, "b");
  EXPECT_EQ(hits[1].id, "a");
  EXPECT_EQ(hits[1].seq, 1);
  EXPECT_TRUE(index.Search({"alpha"}, nullptr, 0).empty());
  EXPECT_TRUE(index.Search({"missing"}, nullptr, 5).empty());
  EXPECT_TRUE(Bm25Index().Search({"alpha"}, nullptr, 5).empty());
}

// The kernel against the per-chunk loop of the formula on a random corpus: same ids, same scores.
TEST(Bm25Search, MatchesPerChunkLoop) {
  std::mt19937 rng(7);
  const char* words[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  Bm25Index index;
  std::vector<Strings> docs;
  for (int i = 0; i < 300; ++i) {
    std::string text;
    Strings tokens;
    int n = static_cast<int>(rng() % 12);
    for (int j = 0; j < n; ++j) {
      std::string w = words[rng() % 8];
      text += w + " ";
      tokens.push_back(w);
    }
    index.Set("d" + std::to_string(i), text, std::nullopt);
    docs.push_back(tokens);
  }
  Strings query = {"c", "a", "c", "h"};
  double total = 0;
  for (const Strings& d : docs) total += static_cast<double>(d.size());
  double avgdl = total / static_cast<double>(docs.size());
  std::vector<std::pair<double, int>> expected;
  for (size_t i = 0; i < docs.size(); ++i) {
    double score = 0.0;
    for (const std::string& t : query) {
      int tf = 0;
      for (const std::string& w : docs[i]) tf += w == t ? 1 : 0;
      if (tf == 0) continue;
      int df = 0;
      for (const Strings& d : docs) df += std::find(d.begin(), d.end(), t) != d.end() ? 1 : 0;
      score += Bm25TermScore(tf, df, static_cast<double>(docs.size()), static_cast<double>(docs[i].size()), avgdl);
    }
    if (score > 0) expected.emplace_back(-score, static_cast<int>(i));
  }
  std::sort(expected.begin(), expected.end());
  std::vector<Bm25Hit> hits = index.Search(query, nullptr, 25);
  ASSERT_EQ(hits.size(), 25u);
  for (size_t i = 0; i < hits.size(); ++i) {
    EXPECT_EQ(hits[i].id, "d" + std::to_string(expected[i].second));
    EXPECT_EQ(hits[i].score, -expected[i].first);
  }
}

// The same on a skewed vocabulary, where the rare terms' postings settle the best chunks early and
// the common terms' are cut short: every limit gives the per-chunk loop's ids, scores and order.
TEST(Bm25Search, MatchesPerChunkLoopWhenCommonTermsArePruned) {
  std::mt19937 rng(11);
  std::vector<double> weights;
  for (int r = 1; r <= 600; ++r) weights.push_back(1.0 / r);
  std::discrete_distribution<int> zipf(weights.begin(), weights.end());
  Bm25Index index;
  std::vector<std::map<std::string, int>> tf;
  std::vector<double> lengths;
  std::map<std::string, int> df;
  for (int i = 0; i < 4000; ++i) {
    std::string text;
    std::map<std::string, int> counts;
    int n = 3 + static_cast<int>(rng() % 40);
    for (int j = 0; j < n; ++j) {
      std::string w = "w" + std::to_string(zipf(rng));
      text += w + " ";
      ++counts[w];
    }
    if (i % 3 == 0) text += text;  // repeats: more ties and higher counts
    if (i % 3 == 0) {
      for (auto& [w, c] : counts) c *= 2;
      n *= 2;
    }
    index.Set("d" + std::to_string(i), text, std::nullopt);
    for (const auto& [w, c] : counts) ++df[w];
    tf.push_back(counts);
    lengths.push_back(n);
  }
  double avgdl = 0;
  for (double l : lengths) avgdl += l;
  avgdl /= static_cast<double>(lengths.size());
  const std::vector<Strings> queries = {
      {"w0", "w1", "w590", "w2"}, {"w450", "w0", "w0", "w3", "w1"}, {"w7", "w0", "w1", "w2", "w3", "w4", "w5"},
      {"w599", "w598", "w1"}, {"w0"}};
  for (const Strings& query : queries) {
    std::vector<std::pair<double, int>> expected;  // (-score, ordinal)
    for (size_t i = 0; i < tf.size(); ++i) {
      double score = 0.0;
      for (const std::string& t : query) {
        auto found = tf[i].find(t);
        if (found == tf[i].end()) continue;
        score += Bm25TermScore(found->second, df[t], static_cast<double>(tf.size()), lengths[i], avgdl);
      }
      if (score > 0) expected.emplace_back(-score, static_cast<int>(i));
    }
    std::sort(expected.begin(), expected.end());
    for (size_t limit : {1u, 5u, 20u, 100u}) {
      std::vector<Bm25Hit> hits = index.Search(query, nullptr, limit);
      ASSERT_EQ(hits.size(), std::min(limit, expected.size()));
      for (size_t i = 0; i < hits.size(); ++i) {
        EXPECT_EQ(hits[i].id, "d" + std::to_string(expected[i].second)) << query[0] << " " << limit << " " << i;
        EXPECT_EQ(hits[i].score, -expected[i].first);
      }
    }
  }
}

// A search's per-thread scratch is sized to the index it last saw: after the index grows past it
// (and again after chunks leave and their slots are reused), every chunk still counts, with
// nothing carried over from the earlier searches.
TEST(Bm25Search, ScratchFollowsTheIndexAsItGrows) {
  Bm25Index index;
  std::map<std::string, std::string> texts;
  auto put = [&](const std::string& id, const std::string& text) {
    index.Set(id, text, std::nullopt);
    texts[id] = text;
  };
  auto expected_top = [&](const Strings& query) {
    double total = 0;
    std::map<std::string, Strings> tokens;
    for (const auto& [id, text] : texts) {
      tokens[id] = Tokenize(text);
      total += static_cast<double>(tokens[id].size());
    }
    double n = static_cast<double>(texts.size());
    std::map<std::string, double> df;
    for (const std::string& t : query) {
      if (df.count(t)) continue;
      for (const auto& [other, o] : tokens) df[t] += std::find(o.begin(), o.end(), t) != o.end() ? 1 : 0;
    }
    std::vector<std::pair<double, int64_t>> scored;  // (-score, ordinal)
    for (const auto& [id, toks] : tokens) {
      double score = 0.0;
      for (const std::string& t : query) {
        double tf = static_cast<double>(std::count(toks.begin(), toks.end(), t));
        if (tf == 0) continue;
        score += Bm25TermScore(tf, df[t], n, static_cast<double>(toks.size()), total / n);
      }
      if (score > 0) scored.emplace_back(-score, index.Seq(id));
    }
    std::sort(scored.begin(), scored.end());
    return scored.empty() ? 0.0 : -scored[0].first;
  };
  for (int i = 0; i < 10; ++i) put("a" + std::to_string(i), "x y");
  ASSERT_EQ(index.Search({"x", "x"}, nullptr, 3).size(), 3u);
  for (int i = 0; i < 6000; ++i) put("b" + std::to_string(i), i % 7 == 0 ? "x z z" : "z w");
  std::vector<Bm25Hit> hits = index.Search({"z", "x", "z"}, nullptr, 5);
  ASSERT_EQ(hits.size(), 5u);
  EXPECT_EQ(hits[0].score, expected_top({"z", "x", "z"}));
  for (int i = 0; i < 6000; i += 2) {
    index.Remove("b" + std::to_string(i), true);
    texts.erase("b" + std::to_string(i));
  }
  for (int i = 0; i < 9000; ++i) put("c" + std::to_string(i), i % 5 == 0 ? "x x y" : "w");
  hits = index.Search({"x", "y", "x"}, nullptr, 1);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].score, expected_top({"x", "y", "x"}));
  EXPECT_EQ(index.Search({"x"}, nullptr, 100000).size(), static_cast<size_t>(index.Df("x")));
}

TEST(Bm25Search, ReadersOnOtherThreadsUnderTheReadLock) {
  Bm25Index index = CatCorpus();
  std::vector<std::thread> readers;
  std::vector<size_t> counts(4, 0);
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        auto lock = index.ReadLock();
        counts[static_cast<size_t>(t)] += index.Search({"cat"}, nullptr, 10).size();
      }
    });
  }
  for (int i = 0; i < 200; ++i) index.Set("x" + std::to_string(i), "cat cat", std::nullopt);
  for (auto& r : readers) r.join();
  for (size_t c : counts) EXPECT_GE(c, 400u);
  EXPECT_EQ(index.Df("cat"), 202);
}

}  // namespace
}  // namespace qo::knowledge
