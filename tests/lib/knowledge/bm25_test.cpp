/*
 * Checks the BM25 code from its tokenizer up to the index's bookkeeping. Tokenize and
 * Bm25TermScore are compared with fixed results, then a Bm25Index is driven through Set and Remove
 * while its counts, lengths, postings and ordinals are read back. The steps within a test share
 * one index, so an expected value depends on the calls above it. The last test swaps hand-picked
 * steps for pseudo-random ones and recounts from a plain map.
 */
#include "lib/knowledge/bm25.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>

namespace qo::knowledge {
namespace {

using Strings = std::vector<std::string>;

TEST(Bm25Tokenize, WordRunsOfLowerCasedText) {
  EXPECT_EQ(Tokenize("Hello, World! hello_world 42"), (Strings{"hello", "world", "hello_world", "42"}));
  EXPECT_EQ(Tokenize(""), Strings{});
  EXPECT_EQ(Tokenize("State-of-the-art, version 2.0!"), (Strings{"state", "of", "the", "art", "version", "2", "0"}));
  // Superscript two (U+00B2, bytes C2 B2) is a word character and stays in its token, while the
  // plus sign splits.
  EXPECT_EQ(Tokenize("x\xC2\xB2+y\xC2\xB2"), (Strings{"x\xC2\xB2", "y\xC2\xB2"}));
  // Capital I with dot above lower-cases to i and a combining dot, which is no word character.
  EXPECT_EQ(Tokenize("\xC4\xB0stanbul"), (Strings{"i", "stanbul"}));
}

TEST(Bm25Score, MatchesTheFormula) {
  // The expected values fit idf = ln(1 + (N - df + 0.5) / (df + 0.5)) with k1 = 1.5 and b = 0.75,
  // for arguments tf, df, N, document length and average length. Here idf is ln(1 + 1.5 / 1.5) =
  // ln 2, and tf 1 at average length gives a factor of 1.
  EXPECT_DOUBLE_EQ(Bm25TermScore(1, 1, 2, 3, 3.0), std::log(2.0));
  EXPECT_NEAR(Bm25TermScore(2, 1, 10, 5, 10.0), 3.391370493089712, 1e-12);
  EXPECT_NEAR(Bm25TermScore(3, 2, 4, 8, 4.0), 0.9241962407465937, 1e-12);
  EXPECT_NEAR(Bm25TermScore(1, 1, 1, 4, 4.0), 0.28768207245178085, 1e-12);
  EXPECT_EQ(Bm25TermScore(0, 1, 2, 3, 3.0), 0.0);
  EXPECT_THROW(Bm25TermScore(1, 1, 2, 3, 0.0), ZeroDivision);
}

TEST(Bm25Index, KeepsStatisticsThroughSetReplaceAndRemove) {
  Bm25Index index;
  index.Set("c1", "The cat sat on the mat", "s1");
  index.Set("c2", "A cat!", "s1");
  EXPECT_EQ(index.NDocs(), 2);
  // Six tokens in c1 and two in c2 give 8 / 2 = 4; repeated words count towards the length.
  EXPECT_DOUBLE_EQ(index.Avgdl(), 4.0);
  EXPECT_EQ(index.Df("cat"), 2);
  EXPECT_EQ(index.Count("the", "c1"), 2u);
  EXPECT_EQ(index.Seq("c2"), 1);
  EXPECT_EQ(index.SourceCounts().at("s1"), 2);
  EXPECT_EQ(index.DocTerms("c1"), (std::vector<std::string_view>{"the", "cat", "sat", "on", "mat"}));

  index.Set("c1", "dog dog", "s2");  // replaced: old terms vanish, ordinal stays
  EXPECT_EQ(index.Df("mat"), 0);
  EXPECT_EQ(index.Postings("mat"), nullptr);
  EXPECT_EQ(index.Df("cat"), 1);
  EXPECT_EQ(index.Count("dog", "c1"), 2u);
  EXPECT_EQ(index.Seq("c1"), 0);
  EXPECT_EQ(index.TotalLen(), 4);
  EXPECT_EQ(index.SourceCounts().size(), 2u);

  EXPECT_TRUE(index.Indexed("c1"));
  index.Remove("c1", /*forget_ordinal=*/false);
  EXPECT_EQ(index.NDocs(), 1);
  EXPECT_TRUE(index.HasSeq("c1"));
  EXPECT_FALSE(index.Indexed("c1"));
  index.Set("c3", "", std::nullopt);  // an empty document still counts
  EXPECT_EQ(index.NDocs(), 2);
  EXPECT_TRUE(index.Indexed("c3"));
  EXPECT_FALSE(index.Indexed("never"));
  EXPECT_EQ(index.Seq("c3"), 2);
  index.Set("c1", "again", std::nullopt);
  EXPECT_EQ(index.Seq("c1"), 0);
  index.Remove("c1", /*forget_ordinal=*/true);
  index.Set("c1", "again", std::nullopt);
  // Forgetting gives up ordinal 0, and ordinals are not reused: c1, c2 and c3 took 0, 1 and 2, so
  // c1 comes back as 3.
  EXPECT_EQ(index.Seq("c1"), 3);
  index.Remove("never", true);
  EXPECT_EQ(index.NDocs(), 3);
}

TEST(Bm25Index, CoverageNeedsEverySourceRequested) {
  Bm25Index index;
  auto in = [](std::set<std::string> ids) {
    return [ids](std::string_view s) { return ids.count(std::string(s)) > 0; };
  };
  // An index without chunks covers nothing, even for an empty request.
  EXPECT_FALSE(index.CoversCorpus(in({})));
  index.Set("a1", "x", "a");
  index.Set("b1", "y", "b");
  EXPECT_TRUE(index.CoversCorpus(in({"a", "b"})));
  EXPECT_TRUE(index.CoversCorpus(in({"a", "b", "c"})));
  EXPECT_FALSE(index.CoversCorpus(in({"a"})));
  index.Set("n1", "z", std::nullopt);
  // A chunk without a source cannot be matched by any requested id, so it alone rules out
  // coverage.
  EXPECT_FALSE(index.CoversCorpus(in({"a", "b"})));
}

// Removal (entries marked dead, then cleared by moving live ones into the holes) keeps each chunk's
// term slots pointing at its own posting entries.
TEST(Bm25Index, RandomChurnMatchesRecount) {
  Bm25Index index;
  const char* words[] = {"alpha", "beta", "gamma", "delta", "eps"};
  std::map<std::string, std::map<std::string, uint32_t>> truth;
  uint32_t state = 7;
  // The comma operator advances the state, then yields it without its low 8 bits. Those bits
  // repeat with short periods in a generator modulo 2^32, and the % 2 and % 4 draws would depend
  // on them.
  auto next = [&] { return state = state * 1103515245u + 12345u, (state >> 8); };
  for (int step = 0; step < 4000; ++step) {
    std::string id = "c" + std::to_string(next() % 60);
    if (next() % 4 == 0) {
      index.Remove(id, next() % 2 == 0);
      truth.erase(id);
      continue;
    }
    std::string text;
    std::map<std::string, uint32_t> counts;
    for (uint32_t i = 0, n = next() % 6; i < n; ++i) {
      const char* w = words[next() % 5];
      text += std::string(w) + " ";
      ++counts[w];
    }
    index.Set(id, text, std::nullopt);
    // A text of no words is stored with empty counts, because NDocs counts empty documents too.
    truth[id] = counts;
  }
  EXPECT_EQ(index.NDocs(), static_cast<int64_t>(truth.size()));
  for (const char* w : words) {
    int64_t df = 0;
    for (const auto& [id, counts] : truth) {
      auto it = counts.find(w);
      if (it == counts.end()) continue;
      ++df;
      EXPECT_EQ(index.Count(w, id), it->second);
    }
    EXPECT_EQ(index.Df(w), df);
  }
}

}  // namespace
}  // namespace qo::knowledge
