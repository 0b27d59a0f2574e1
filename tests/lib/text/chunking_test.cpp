/*
 * Tests the cutting of text into chunks: by size, at Markdown headers, with overlap between
 * neighbours, by window positions and by sentence. The helpers decode UTF-8, run a splitter and
 * encode its pieces again, so expectations are plain strings while the limits count code points.
 * Many cases sit exactly on a limit or one step beside it.
 */
#include "lib/text/chunking.hpp"

#include "lib/text/quoted.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace qo::text {
namespace {

std::vector<std::string> Utf8(const std::vector<Text>& v) {
  std::vector<std::string> out;
  for (const Text& t : v) out.push_back(EncodeUtf8(t));
  return out;
}

std::vector<std::string> Recursive(const std::string& s, int64_t max) { return Utf8(RecursiveSplit(DecodeUtf8(s), max)); }
std::vector<std::string> Markdown(const std::string& s, int64_t max) {
  return Utf8(MarkdownHeaderSplit(DecodeUtf8(s), max));
}

using V = std::vector<std::string>;

TEST(Recursive, Examples) {
  EXPECT_EQ(Recursive("Alpha beta. Gamma delta. Epsilon.", 20), (V{"Alpha beta.", "Gamma delta.", "Epsilon."}));
  // "Gamma delta. Epsilon." is exactly 21 characters, so it stays whole here and was cut at 20
  // above.
  EXPECT_EQ(Recursive("Alpha beta. Gamma delta. Epsilon.", 21), (V{"Alpha beta.", "Gamma delta. Epsilon."}));
  EXPECT_EQ(Recursive("aaaa bbbb cccc dddd.", 10), (V{"aaaa bbbb", "cccc dddd."}));
  EXPECT_EQ(Recursive("aaaa bbbb cccc. Dd.", 12), (V{"aaaa bbbb", "cccc. Dd."}));
  // "One." and "Two." would fit into one chunk, but pieces are not joined across a paragraph
  // break.
  EXPECT_EQ(Recursive("One.\n\nTwo.\n\nThree is a longer paragraph.", 25),
            (V{"One.", "Two.", "Three is a longer", "paragraph."}));
  // A word longer than the limit is kept whole rather than cut.
  EXPECT_EQ(Recursive("Hi there. Supercalifragilistic is long.", 10),
            (V{"Hi there.", "Supercalifragilistic", "is long."}));
  EXPECT_EQ(Recursive("   \n\n  \t ", 3), V{});
  EXPECT_EQ(Recursive("one two three", 0), (V{"one", "two", "three"}));
  EXPECT_EQ(Recursive("", 0), V{""});
  // Text within the limit comes back untouched, outer white space included; blank text over the
  // limit, as above, gives no chunk.
  EXPECT_EQ(Recursive("  short\n\n", 100), V{"  short\n\n"});
  EXPECT_EQ(Recursive("First para.\n\n\n\nShort line\nwraps here. Second sentence is here.", 40),
            (V{"First para.", "Short line\nwraps here.", "Second sentence is here."}));
  // "café café" is 9 code points but 11 bytes, so this fails if bytes are counted.
  EXPECT_EQ(Recursive("caf\xc3\xa9 caf\xc3\xa9 caf\xc3\xa9", 9), (V{"caf\xc3\xa9 caf\xc3\xa9", "caf\xc3\xa9"}));
}

// The splitter reads its text in blocks of 64 characters: white space across blocks, and runs longer
// than a block with a line feed at either end or none.
TEST(Recursive, SeparatorsAcrossBlocks) {
  const std::string x(62, 'x'), wide(150, ' ');
  // The 62 letters and a space put the first line feed at index 63, the last of its block, and the
  // second one in the next block.
  EXPECT_EQ(Recursive(x + " \n   \n" + "yyy", 65), (V{x, "yyy"}));
  // A single line feed is no paragraph break, so the pieces are joined again with one space; a
  // second line feed, as in the next case, keeps them apart.
  EXPECT_EQ(Recursive("aa.\n" + wide + "bb.", 30), V{"aa. bb."});
  EXPECT_EQ(Recursive("aa.\n" + wide + "\nbb.", 30), (V{"aa.", "bb."}));
  EXPECT_EQ(Recursive(wide + "\n\n" + wide + "cc.", 30), V{"cc."});
}

TEST(Markdown, Headers) {
  EXPECT_EQ(Markdown("plain", 10), V{"plain"});
  EXPECT_EQ(Markdown("", 10), V{""});
  EXPECT_EQ(Markdown("Intro text\n# One\nbody one\n## Two\nbody two", 100),
            (V{"Intro text", "# One\nbody one", "## Two\nbody two"}));
  // Seven hash signs make no header, so that line counts as text before the first one.
  EXPECT_EQ(Markdown("####### Seven\n###### Six", 100), (V{"####### Seven", "###### Six"}));
  EXPECT_EQ(Markdown("#Word\n # indented", 100), V{"#Word\n # indented"});
  EXPECT_EQ(Markdown("#\nIntro\nbody", 100), V{"#\nIntro\nbody"});
  EXPECT_EQ(Markdown("# A\n# B\ntext", 100), (V{"# A", "# B\ntext"}));
  // The header is repeated before each piece of its body, so a chunk can be longer than the limit.
  EXPECT_EQ(Markdown("## Setup\nAaaa. Bbbb.", 8), (V{"## Setup\n\nAaaa.", "## Setup\n\nBbbb."}));
  EXPECT_EQ(Markdown("# A very long header line", 5), V{"# A very long header line"});
  EXPECT_EQ(Markdown("   \n# H\nx", 100), V{"# H\nx"});
}

TEST(Overlap, Tails) {
  auto overlap = [](V in, int64_t n) {
    std::vector<Text> segs;
    for (auto& s : in) segs.push_back(DecodeUtf8(s));
    return Utf8(ApplyOverlap(segs, n));
  };
  EXPECT_EQ(overlap({"one two", "three", "four"}, 3), (V{"one two", "two three", "ree four"}));
  EXPECT_EQ(overlap({"ab", "cd"}, 50), (V{"ab", "ab cd"}));
  // The tail comes from the original neighbour, not from its extended form: y follows an empty
  // segment and gets nothing, although the output before it is "x ".
  EXPECT_EQ(overlap({"x", "", "y"}, 5), (V{"x", "x ", "y"}));
  EXPECT_EQ(overlap({"a", "b"}, 0), (V{"a", "b"}));
}

TEST(Windows, Starts) {
  // The step is size minus overlap, 450 here, and starts stay below the length.
  EXPECT_EQ(WindowStarts(1000, 500, 50), (std::vector<std::size_t>{0, 450, 900}));
  EXPECT_EQ(WindowStarts(0, 500, 50), (std::vector<std::size_t>{0}));
  // An overlap as large as the size would leave a step of 0 and never advance, so the step falls
  // back to the size.
  EXPECT_EQ(WindowStarts(1200, 500, 500), (std::vector<std::size_t>{0, 500, 1000}));
  // A negative overlap leaves gaps: 100 + 20 gives a step of 120.
  EXPECT_EQ(WindowStarts(300, 100, -20), (std::vector<std::size_t>{0, 120, 240}));
  EXPECT_THROW(WindowStarts(10, 0, 50), std::invalid_argument);
}

TEST(Windows, StepsPastInt64AreTheLargest) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(WindowStarts(1000, kMax, kMin), (std::vector<std::size_t>{0}));  // size - overlap overflows
  // 10 - (kMin + 5) is 2^63 + 5, past the int64 maximum, so the step is capped and only start 0
  // remains.
  EXPECT_EQ(WindowStarts(1000, 10, kMin + 5), (std::vector<std::size_t>{0}));
  EXPECT_EQ(WindowStarts(1000, kMax, kMax), (std::vector<std::size_t>{0}));
  EXPECT_EQ(WindowStarts(1000, 400, kMax), (std::vector<std::size_t>{0, 400, 800}));
  EXPECT_THROW(WindowStarts(10, kMin, 1), std::invalid_argument);
}

TEST(Sentences, Split) {
  // The point in 3.5 ends no sentence, as no white space follows it.
  EXPECT_EQ(Utf8(Sentences(DecodeUtf8("  One. Two!\n\nThree? 3.5 stays  "))), (V{"One.", "Two!", "Three?", "3.5 stays"}));
  EXPECT_EQ(Utf8(Sentences(DecodeUtf8("   "))), V{});
}

}  // namespace
}  // namespace qo::text
