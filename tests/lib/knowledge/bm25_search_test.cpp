#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <tuple>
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

// A corpus kept beside an index: every change goes to both, and each check compares the index's
// searches with a full evaluation of the formula over the corpus (ids, order and scores to the last
// bit), and its document frequencies with a recount.
class Mirror {
 public:
  void Set(const std::string& id, const std::string& text) {
    index.Set(id, text, std::nullopt);
    if (!seq_.count(id)) seq_[id] = next_seq_++;
    texts_[id] = text;
  }
  void Remove(const std::string& id) {
    index.Remove(id, /*forget_ordinal=*/true);
    texts_.erase(id);
    seq_.erase(id);
  }

  void ExpectMatches(const std::vector<Strings>& queries, const std::string& where) {
    std::map<std::string, Strings> tokens;
    double total = 0;
    for (const auto& [id, text] : texts_) {
      tokens[id] = Tokenize(text);
      total += static_cast<double>(tokens[id].size());
    }
    ASSERT_EQ(index.NDocs(), static_cast<int64_t>(texts_.size())) << where;
    const double n = static_cast<double>(texts_.size());
    for (const Strings& query : queries) {
      std::map<std::string, double> df;
      for (const std::string& t : query) {
        double d = 0;
        for (const auto& [id, toks] : tokens) d += std::find(toks.begin(), toks.end(), t) != toks.end() ? 1 : 0;
        df[t] = d;
        ASSERT_EQ(index.Df(t), static_cast<int64_t>(d)) << where << " df " << t;
      }
      std::vector<std::tuple<double, int64_t, std::string>> expected;  // (-score, ordinal, id)
      for (const auto& [id, toks] : tokens) {
        double score = 0.0;
        for (const std::string& t : query) {
          double tf = static_cast<double>(std::count(toks.begin(), toks.end(), t));
          if (tf == 0) continue;
          score += Bm25TermScore(tf, df[t], n, static_cast<double>(toks.size()), total / n);
        }
        if (score > 0) expected.emplace_back(-score, seq_[id], id);
      }
      std::sort(expected.begin(), expected.end());
      // A subset of every id has the whole index's statistics: the same ranking, through the
      // subset's own frequency count and membership tests.
      Strings every;
      for (const auto& [id, text] : texts_) every.push_back(id);
      std::vector<Bm25Hit> in_subset = index.Search(query, &every, 10);
      ASSERT_EQ(in_subset.size(), std::min<size_t>(10, expected.size())) << where << " subset " << query[0];
      for (size_t i = 0; i < in_subset.size(); ++i) {
        EXPECT_EQ(in_subset[i].id, std::get<2>(expected[i])) << where << " subset " << query[0];
        EXPECT_EQ(in_subset[i].score, -std::get<0>(expected[i])) << where << " subset " << query[0];
      }
      for (size_t limit : {1u, 3u, 10u, 1000u}) {
        std::vector<Bm25Hit> hits = index.Search(query, nullptr, limit);
        ASSERT_EQ(hits.size(), std::min(limit, expected.size())) << where << " " << query[0] << " limit " << limit;
        for (size_t i = 0; i < hits.size(); ++i) {
          EXPECT_EQ(hits[i].id, std::get<2>(expected[i])) << where << " " << query[0] << " limit " << limit;
          EXPECT_EQ(hits[i].score, -std::get<0>(expected[i])) << where << " " << query[0] << " limit " << limit;
        }
      }
    }
  }

  Bm25Index index;

 private:
  std::map<std::string, std::string> texts_;
  std::map<std::string, int64_t> seq_;
  int64_t next_seq_ = 0;
};

// `n` chunks holding "common" (with "rare" in every 16th), of varied counts and lengths: several
// full blocks of its postings.
void Populate(Mirror& m, int n) {
  for (int i = 0; i < n; ++i) {
    std::string text;
    for (int k = 0; k <= i % 5; ++k) text += "common ";
    for (int k = 0; k < i % 7; ++k) text += "pad" + std::to_string(k % 3) + " ";
    if (i % 16 == 0) text += "rare ";
    m.Set("d" + std::to_string(i), text);
  }
}

struct ChurnCase {
  const char* name;
  void (*run)(Mirror&);
};

const ChurnCase kChurnCases[] = {
    {"remove then re-add the same id",
     [](Mirror& m) {
       for (int i = 3; i < 200; i += 5) m.Remove("d" + std::to_string(i));
       m.ExpectMatches({{"common"}}, "after removes");
       for (int i = 3; i < 200; i += 5) m.Set("d" + std::to_string(i), "common common rare pad1");
     }},
    {"remove every chunk of a term",
     [](Mirror& m) {
       for (int i = 0; i < 200; i += 16) m.Remove("d" + std::to_string(i));
       EXPECT_EQ(m.index.Postings("rare"), nullptr);
       m.Set("late", "rare rare");  // the term comes back with one entry
     }},
    {"a block emptied",
     [](Mirror& m) {
       // Every entry of the second block of "common" (positions 32-63) leaves, then some of the
       // first block's: the walk passes dead blocks whose bounds still hold.
       for (int i = 32; i < 64; ++i) m.Remove("d" + std::to_string(i));
       m.ExpectMatches({{"common"}, {"common", "rare"}}, "second block dead");
       for (int i = 0; i < 32; i += 3) m.Remove("d" + std::to_string(i));
     }},
    {"compaction in the middle of a walk's life",
     [](Mirror& m) {
       // Twenty lists reach a quarter dead at once: more than a change clears, so they are cleared
       // over several changes, with searches (and new dead entries) in between.
       for (int i = 0; i < 300; ++i) {
         std::string text = "common ";
         for (int t = 0; t < 20; ++t) text += "x" + std::to_string(t) + (i % (t + 2) == 0 ? " x" + std::to_string(t) + " " : " ");
         m.Set("e" + std::to_string(i), text);
       }
       size_t last = 0;
       int partial = 0;
       for (int i = 0; i < 150; ++i) {
         m.Remove("e" + std::to_string(i * 2));
         const size_t dead = m.index.DeadPostings();
         if (dead > 0 && dead < last) {
           ++partial;
           m.ExpectMatches({{"x3", "common"}, {"x17", "x0", "x17"}}, "removal " + std::to_string(i));
         }
         last = dead;
       }
       EXPECT_GT(partial, 0);
     }},
    {"updates that move a block's max",
     [](Mirror& m) {
       // The chunks with the highest counts and shortest texts leave or shrink; others grow in place,
       // and the entries moved into holes carry high counts into blocks of low ones.
       for (int i = 4; i < 200; i += 5) m.Set("d" + std::to_string(i), "common pad0 pad1 pad2 pad0 pad1");
       for (int i = 0; i < 200; i += 7) m.Set("d" + std::to_string(i), "common common common common common common");
       for (int i = 1; i < 150; i += 2) m.Remove("d" + std::to_string(i));
       for (int i = 150; i < 200; i += 2) m.Set("d" + std::to_string(i), "common common common common common common common common");
     }},
    {"a very long text replaced by short ones",
     [](Mirror& m) {
       std::string text;
       for (int i = 0; i < 50000; ++i) text += (i % 3 ? "common " : "w") + std::to_string(i % 997) + " ";
       m.Set("long", text);
       m.ExpectMatches({{"common", "w5"}}, "long text");
       m.Set("long", "common rare w5");
       m.Set("d7", text);
       m.Set("d7", "pad0 w5");
     }},
    {"an entry moved into a hole raises that block's bound",
     [](Mirror& m) {
       // "b": two blocks of weak entries, then strong ones at the end. Clearing the holes left in the
       // first block moves strong entries there; a query whose first term sets a threshold above the
       // weak entries' bound must still find them.
       for (int i = 0; i < 64; ++i) m.Set("b" + std::to_string(i), "b pad0 pad0 pad0 pad0 pad0 pad0 pad0 pad0 pad0 pad0 pad0");
       for (int i = 0; i < 8; ++i) m.Set("s" + std::to_string(i), "b b b b b b");
       for (int i = 0; i < 30; ++i) m.Set("a" + std::to_string(i), std::string(i == 0 ? "a a a a a a a a" : "a") + " pad1 pad1 pad1 pad1 pad1 pad1");
       for (int i = 1; i <= 32; ++i) m.Remove("b" + std::to_string(i));
       EXPECT_EQ(m.index.Postings("b")->size(), 40u);  // cleared by the time the list is read
       m.ExpectMatches({{"a", "b"}, {"a", "a", "b"}}, "strong entries moved");
     }},
    {"a term emptied and brought back",
     [](Mirror& m) {
       // "rare" loses every entry (its record stays, empty), then returns in other chunks and in some
       // of the same ones; a query of it must see only the new entries.
       for (int i = 0; i < 200; i += 16) m.Remove("d" + std::to_string(i));
       EXPECT_EQ(m.index.Postings("rare"), nullptr);
       EXPECT_EQ(m.index.Df("rare"), 0);
       m.ExpectMatches({{"rare"}, {"rare", "common"}}, "emptied");
       for (int i = 0; i < 200; i += 32) m.Set("d" + std::to_string(i), "rare common rare");
       m.Set("d5", "rare");
     }},
    {"a chunk replaced back and forth before its old entries leave",
     [](Mirror& m) {
       // Few changes, so the entries of each earlier text are still noted to leave when the next text
       // brings the same terms back, and when the chunk's slot goes to a new id.
       m.Set("d3", "rare pad0");
       m.Set("d3", "common pad2");
       m.Set("d3", "rare rare common");
       m.Remove("d3");
       m.Set("d3", "rare");
       m.Remove("d10");
       m.Set("n10", "common rare pad0");  // takes d10's slot
       m.Set("d11", "pad1");
     }},
    {"many updates, then a query of a compacted term",
     [](Mirror& m) {
       // Chunks move between two texts, so "common" loses and regains entries many times: its list
       // is cleared again and again as the updates go on.
       for (int round = 0; round < 12; ++round) {
         for (int i = round % 3; i < 200; i += 3) {
           m.Set("d" + std::to_string(i), round % 2 == 0 ? "pad0 pad1 rare" : "common common pad2");
         }
       }
       EXPECT_LE(m.index.Postings("common")->size(), static_cast<size_t>(m.index.Df("common")) * 4 / 3 + 64);
     }},
};

TEST(Bm25Search, DeadEntriesAndTheirClearingMatchAFullEvaluation) {
  for (const ChurnCase& c : kChurnCases) {
    SCOPED_TRACE(c.name);
    Mirror m;
    Populate(m, 200);
    c.run(m);
    m.ExpectMatches({{"common"}, {"rare"}, {"common", "rare", "common"}, {"pad1", "common", "pad0"}, {"late"}},
                    c.name);
    m.index.Compact();
    EXPECT_EQ(m.index.DeadPostings(), 0u);
    m.ExpectMatches({{"common", "rare", "common"}, {"pad2", "rare"}}, std::string(c.name) + ", compacted");
  }
}

// A long stream of replacements keeps the index's size bounded: the vocabulary (terms that leave,
// and the few thousand left empty that keep their records), the chunk slots, and each list's dead
// entries.
TEST(Bm25Search, ReplacementsKeepTheIndexBounded) {
  Bm25Index index;
  size_t most_terms = 0;
  for (int step = 0; step < 30000; ++step) {
    // Every text holds a word no other text has (it leaves with the next replacement) and one of
    // two shared words, which gain and lose entries.
    const std::string id = "c" + std::to_string(step % 50);
    index.Set(id, "u" + std::to_string(step) + (step % 7 < 3 ? " shared" : " other"), std::nullopt);
    if (step % 11 == 0) index.Remove("c" + std::to_string((step / 11) % 50), step % 2 == 0);
    if (step >= 10000) most_terms = std::max(most_terms, index.TermSlots());
  }
  EXPECT_LE(most_terms, size_t{4096} + 512);
  EXPECT_LE(index.ChunkSlots(), 50u);
  EXPECT_LE(index.Postings("shared")->size(), static_cast<size_t>(index.Df("shared")) + 64);
  EXPECT_LE(index.DeadPostings(), size_t{64} * 4);
  index.Compact();
  EXPECT_EQ(index.DeadPostings(), 0u);
  EXPECT_EQ(index.Df("shared") + index.Df("other"), index.NDocs());
  // Compact lets the empty terms go: new terms take their slots.
  const size_t slots = index.TermSlots();
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "fresh" + std::to_string(i) + " ";
  index.Set("fresh", text, std::nullopt);
  EXPECT_EQ(index.TermSlots(), slots);
  EXPECT_EQ(index.Df("fresh2999"), 1);
}

// Random churn over a skewed vocabulary, checked against the full evaluation as it goes, with dead
// entries and partly cleared lists at every check.
TEST(Bm25Search, RandomChurnMatchesAFullEvaluation) {
  std::mt19937 rng(23);
  std::vector<double> weights;
  for (int r = 1; r <= 40; ++r) weights.push_back(1.0 / r);
  std::discrete_distribution<int> zipf(weights.begin(), weights.end());
  Mirror m;
  for (int step = 0; step < 3000; ++step) {
    const std::string id = "c" + std::to_string(rng() % 400);
    if (rng() % 3 == 0) {
      m.Remove(id);
    } else {
      std::string text;
      for (int j = 0, n = 1 + static_cast<int>(rng() % 12); j < n; ++j) text += "w" + std::to_string(zipf(rng)) + " ";
      m.Set(id, text);
    }
    if (step % 500 == 499) {
      m.ExpectMatches({{"w0", "w1"}, {"w3", "w0", "w3"}, {"w39", "w2"}}, "step " + std::to_string(step));
    }
  }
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

// Readers on other threads see the entries of replaced and removed texts gone, however few changes
// the owner made since they were noted.
TEST(Bm25Search, ReadersSeeLeavingEntriesGone) {
  Bm25Index index;
  for (int i = 0; i < 100; ++i) index.Set("c" + std::to_string(i), "cat w" + std::to_string(i % 7), std::nullopt);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        auto lock = index.ReadLock();
        // Every indexed text holds "cat" once.
        const int64_t n = index.NDocs();
        int64_t live = 0;
        for (const Bm25Index::Posting& p : *index.Postings("cat")) live += p.Live() ? 1 : 0;
        const bool ok = index.Df("cat") == n && live == n &&
                        index.Search({"cat"}, nullptr, 1000).size() == static_cast<size_t>(n);
        if (!ok) ++mismatches;
      }
    });
  }
  for (int step = 0; step < 3000; ++step) {
    const std::string id = "c" + std::to_string(step % 100);
    if (step % 5 == 0) {
      index.Remove(id, step % 2 == 0);
    } else {
      const std::string n = std::to_string(step % 11);
      index.Set(id, step % 3 ? "cat x" + n : "w" + n + " cat", std::nullopt);
    }
  }
  for (auto& r : readers) r.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(index.Df("cat"), index.NDocs());
}

}  // namespace
}  // namespace qo::knowledge
