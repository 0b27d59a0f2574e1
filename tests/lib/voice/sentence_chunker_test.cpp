#include "lib/voice/sentence_chunker.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using qo::voice::SentenceChunker;
using Chunks = std::vector<std::u32string>;

TEST(SentenceChunker, ShortSentencesJoinUntilLongEnough) {
  SentenceChunker c(20);
  EXPECT_EQ(c.Push(U"Hi. Yes. "), Chunks{});
  EXPECT_EQ(c.Push(U"That is all for now. And"), Chunks{U"Hi. Yes. That is all for now."});
  EXPECT_EQ(c.buffer(), U" And");
}

TEST(SentenceChunker, BoundaryAtTheEndWaitsForItsFollower) {
  SentenceChunker c(5);
  EXPECT_EQ(c.Push(U"Hello there."), Chunks{});
  EXPECT_EQ(c.Push(U")x"), Chunks{U"Hello there."});
  EXPECT_EQ(c.buffer(), U")x");
  EXPECT_EQ(c.Push(U"3.5 apples"), Chunks{});  // a full stop before a digit never cuts
}

TEST(SentenceChunker, LineFeedAndEllipsisCut) {
  SentenceChunker c(3);
  EXPECT_EQ(c.Push(U"Wow!\nnext line\nand\u2026 so"), (Chunks{U"Wow!", U"next line", U"and\u2026"}));
  EXPECT_EQ(c.buffer(), U" so");
}

TEST(SentenceChunker, NoMinimumCutsWhitespaceOnlyCandidates) {
  SentenceChunker c(0);
  EXPECT_EQ(c.Push(U"a.\n\nb"), (Chunks{U"a.", U"", U""}));
}

TEST(SentenceChunker, ResumedScanMatchesAFreshOne) {
  // The same text fed whole and one code point at a time gives the same chunks.
  const std::u32string text = U"One. Two three four five six. \"Quoted!\" he said.\nA line\nx? y... z\u2026 end";
  for (int64_t min : {-1, 0, 1, 5, 20, 1000}) {
    SentenceChunker whole(min), piecewise(min);
    Chunks a = whole.Push(text), b;
    for (char32_t ch : text) {
      for (auto& chunk : piecewise.Push(std::u32string(1, ch))) b.push_back(chunk);
    }
    EXPECT_EQ(a, b) << min;
    EXPECT_EQ(whole.buffer(), piecewise.buffer()) << min;
  }
}

TEST(SentenceChunker, FlushGivesTheTrimmedRestOnce) {
  SentenceChunker c;
  c.Push(U"  short  ");
  bool has = false;
  EXPECT_EQ(c.Flush(&has), U"short");
  EXPECT_TRUE(has);
  c.Flush(&has);
  EXPECT_FALSE(has);
  c.Push(U"\u3000\u2028 \u0085");
  c.Flush(&has);
  EXPECT_FALSE(has);
}

}  // namespace
