/*
 * Tests a matcher that finds the common runs of two texts, and the trimming of a text whose start
 * repeats the end of the one before it. A match block holds the start in a, the start in b and the
 * length. The chained trim is checked against single trims done in sequence, so both must agree at
 * each seam.
 */
#include "lib/text/sequence_matcher.hpp"

#include "lib/text/quoted.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qo::text {
namespace {

using Blocks = std::vector<MatchBlock>;

TEST(SequenceMatcher, LongestMatchPrefersEarliestInAThenB) {
  std::u32string a = U" abcd", b = U"abcd abcd";
  SequenceMatcher m(a, b);
  // All five characters match at index 4 of b, which beats the earlier but shorter "abcd" at 0.
  EXPECT_EQ(m.FindLongestMatch(0, 5, 0, 9), (MatchBlock{0, 4, 5}));
  std::u32string x = U"ab", y = U"abab";
  SequenceMatcher m2(x, y);
  // "ab" occurs at 0 and 2 of b with equal length, and the earlier one wins.
  EXPECT_EQ(m2.FindLongestMatch(0, 2, 0, 4), (MatchBlock{0, 0, 2}));
}

TEST(SequenceMatcher, MatchingBlocksAndRatio) {
  std::u32string a = U"abxcd", b = U"abcd";
  SequenceMatcher m(a, b);
  // The list ends with an empty block at the ends of both texts, here 5 and 4.
  EXPECT_EQ(m.MatchingBlocks(), (Blocks{{0, 0, 2}, {3, 2, 2}, {5, 4, 0}}));
  // Twice the matched length over the total length: 2 * 4 / (5 + 4).
  EXPECT_DOUBLE_EQ(m.Ratio(), 8.0 / 9.0);
  SequenceMatcher empty(U"", U"");
  EXPECT_EQ(empty.Ratio(), 1.0);
  EXPECT_EQ(empty.MatchingBlocks(), (Blocks{{0, 0, 0}}));
}

TEST(SequenceMatcher, PopularElementsStartNoMatchFrom200On) {
  // 200 'a's in b: 'a' occurs more than 200 / 100 + 1 times, so it is popular: no match starts with
  // it, but the empty block at (0, 0) still grows over equal elements (difflib gives the same).
  std::u32string a = U"aaa", b(200, U'a');
  SequenceMatcher m(a, b);
  EXPECT_EQ(m.MatchingBlocks(), (Blocks{{0, 0, 3}, {3, 200, 0}}));
  std::u32string x = U"abc", y = std::u32string(200, U'a') + U"bc";
  SequenceMatcher m2(x, y);
  // The match starts from "bc" at 200 in b, since a is popular, and then grows backward over the
  // equal a at 199.
  EXPECT_EQ(m2.MatchingBlocks(), (Blocks{{0, 199, 3}, {3, 202, 0}}));
  std::u32string y199 = std::u32string(197, U'a') + U"bc";  // 199 elements: nothing is popular
  SequenceMatcher m3(x, y199);
  EXPECT_EQ(m3.MatchingBlocks(), (Blocks{{0, 196, 3}, {3, 199, 0}}));
}

TEST(OverlapTrim, Examples) {
  EXPECT_EQ(OverlapTrimLength(U"the end of part one continues here", U"this is the end of part one", 0.7, 100), 19u);
  // The overlap need not be exact: the leading x is tolerated at a threshold of 0.7.
  EXPECT_EQ(OverlapTrimLength(U"xbeta gamma delta", U"alpha beta gamma", 0.7, 100), 10u);
  EXPECT_EQ(OverlapTrimLength(U"xyz", U"abc", 0.7, 100), 0u);
  EXPECT_EQ(OverlapTrimLength(U"", U"abc", 0.7, 100), 0u);
  EXPECT_EQ(OverlapTrimLength(U"abc", U"abc", 0.7, 0), 0u);
  EXPECT_EQ(OverlapTrimLength(U"abc", U"abc", 0.7, -5), 0u);
  // A similarity ratio cannot exceed 1, so a threshold of 1.5 rules out even equal texts.
  EXPECT_EQ(OverlapTrimLength(U"abc", U"abc", 1.5, 100), 0u);
  EXPECT_EQ(OverlapTrimLength(U"same text", U"same text", 0.7, 100), 9u);
}

TEST(OverlapTrim, ChainsEachTextAgainstItsTrimmedPredecessor) {
  std::vector<std::u32string> texts = {U"alpha beta gamma", U"beta gamma delta epsilon", U"delta epsilon zeta",
                                       U"", U"zeta"};
  std::vector<std::size_t> cuts = ChainTrimLengths(texts, 0.7, 100);
  ASSERT_EQ(cuts.size(), texts.size());
  EXPECT_EQ(cuts[0], 0u);
  std::u32string previous = texts[0];
  for (std::size_t i = 1; i < texts.size(); ++i) {
    EXPECT_EQ(cuts[i], OverlapTrimLength(texts[i], previous, 0.7, 100)) << i;
    // The next text is compared with what is left after this cut, not with the full text.
    previous = texts[i].substr(cuts[i]);
  }
  EXPECT_GT(cuts[1], 0u);
  // A stop asked for before the second seam leaves it and the rest at 0.
  int asked = 0;
  std::vector<std::size_t> stopped = ChainTrimLengths(texts, 0.7, 100, [&] { return ++asked > 1; });
  EXPECT_EQ(stopped, (std::vector<std::size_t>{0, cuts[1], 0, 0, 0}));
  EXPECT_TRUE(ChainTrimLengths({}, 0.7, 100).empty());
  // The estimate is the square of the smallest of the three sizes, 100 * 100 here and 40 * 40
  // below; a negative limit means no work.
  EXPECT_EQ(OverlapTrimWork(400, 300, 100), 10000.0);
  EXPECT_EQ(OverlapTrimWork(40, 300, 100), 1600.0);
  EXPECT_EQ(OverlapTrimWork(40, 300, -1), 0.0);
}

}  // namespace
}  // namespace qo::text
