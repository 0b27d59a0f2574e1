/*
 * Holds the batch versions of chunk enrichment to the results of the single-chunk functions.
 * OneByOne builds the reference keywords: idf weights from the whole batch, then ExtractKeywords
 * per chunk. BatchKeywords and DescribeBatch must return the same lists in the same order, on a
 * small batch of awkward texts and on a large generated one. DetectContentType is also tested
 * alone for its word boundaries.
 */
#include "lib/knowledge/enrichment.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/memory/text.hpp"

namespace qo::knowledge {
namespace {

// The chunk-by-chunk road: the batch's idf weights, then ExtractKeywords for each chunk.
std::vector<std::vector<std::string>> OneByOne(const std::vector<std::vector<std::string>>& tokens, long top_n) {
  // The weights are computed once over all chunks, since a term's idf depends on the whole batch;
  // ExtractKeywords then reads them through a pointer to this map.
  qo::SteppedMap<std::string, double> idf;
  for (auto& [term, weight] : qo::memory::IdfWeights(tokens)) idf[term] = weight;
  std::vector<std::vector<std::string>> out;
  for (const auto& t : tokens) out.push_back(ExtractKeywords(t, &idf, top_n));
  return out;
}

TEST(BatchKeywords, MatchesTheChunkByChunkRoad) {
  const std::vector<std::string> texts = {
      "Apt keeps package lists; apt update refreshes the package lists.",
      "Debian releases are named after Toy Story characters: bookworm, trixie.",
      "12 345 6789 are digits, ab and cd are short, \xd9\xa3\xd9\xa4\xd9\xa5 are Arabic-Indic digits",
      "d\xc3\xa9j\xc3\xa0 vu vu vu d\xc3\xa9j\xc3\xa0 \xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97",
      "package package package mirror mirror",
      "",
      "the the the the the"};
  std::vector<std::vector<std::string>> tokens;
  for (const std::string& t : texts) tokens.push_back(qo::memory::Tokenize(t));
  // The limits run from no keywords at all to 50, which is more than any of these texts has
  // distinct words.
  for (long top_n : {0L, 1L, 3L, 5L, 50L}) EXPECT_EQ(BatchKeywords(tokens, top_n), OneByOne(tokens, top_n)) << top_n;
  EXPECT_TRUE(BatchKeywords({}, 5).empty());
}

// A batch large enough to be shared out in groups on the pooled threads: the same keywords as the
// chunk-by-chunk road, and DescribeBatch gives each chunk's own type and entities.
TEST(DescribeBatch, MatchesTheChunkByChunkRoadOnALargeBatch) {
  std::mt19937 rng(5);
  const char* words[] = {"Apt", "keeps", "package", "lists", "Debian", "Toy", "Story", "mirror", "import", "the",
                         "d\xc3\xa9j\xc3\xa0", "42", "a|b", "trixie", "Bookworm", "release", "named", "after"};
  std::vector<std::string> texts;
  for (int i = 0; i < 900; ++i) {
    std::string text;
    // Each text has 20 to 419 words, so the chunks differ widely in length.
    int n = 20 + static_cast<int>(rng() % 400);
    for (int j = 0; j < n; ++j) text += std::string(words[rng() % 18]) + (rng() % 9 == 0 ? "  " : " ");
    texts.push_back(text);
  }
  std::vector<std::vector<std::string>> tokens;
  for (const std::string& t : texts) tokens.push_back(qo::memory::Tokenize(t));
  std::vector<std::vector<std::string>> expected = OneByOne(tokens, 5);
  EXPECT_EQ(BatchKeywords(tokens, 5), expected);
  BatchDescription d = DescribeBatch(texts, 5, true);
  EXPECT_EQ(d.keywords, expected);
  ASSERT_EQ(d.types.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The types are C strings, so their characters are compared, not their addresses.
    EXPECT_STREQ(d.types[i], DetectContentType(texts[i])) << i;
    EXPECT_EQ(d.entities[i], ExtractEntities(texts[i])) << i;
  }
  BatchDescription bare = DescribeBatch(texts, 5, false);
  // With the last argument false the keyword list still has one entry per text, each of them
  // empty, so indexes keep matching; the entities do not depend on the flag.
  EXPECT_EQ(bare.keywords, std::vector<std::vector<std::string>>(texts.size()));
  EXPECT_EQ(bare.entities, d.entities);
}

TEST(DetectContentType, LooksAtWholeWordsBesideAnyCharacter) {
  EXPECT_STREQ(DetectContentType("We import data"), "CODE");
  // Here import and var each touch an accented letter, which counts as part of the word, so
  // neither stands alone.
  EXPECT_STREQ(DetectContentType("\xc3\xa9import var\xc3\xa9"), "TEXT");
  EXPECT_STREQ(DetectContentType("caf\xc3\xa9 from l\xc3\xa0"), "CODE");
  EXPECT_STREQ(DetectContentType("a | b"), "TABLE");
  // The letters of from end one word and begin the other, but never form a whole word.
  EXPECT_STREQ(DetectContentType("unfrom fromage"), "TEXT");
}

}  // namespace
}  // namespace qo::knowledge
