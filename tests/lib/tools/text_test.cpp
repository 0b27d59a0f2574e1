/*
 * Checks the text helpers against exact UTF-8 bytes, then the tokenizing, matching and ranking
 * that work on such text. Expected values are written as hex escapes, so a wrong code point or a
 * split sequence shows up as a byte difference. The cases lean on Unicode edges: invisible
 * characters, lowercase forms that change length, and spaces outside ASCII.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "lib/tools/quoted.hpp"
#include "lib/tools/selection.hpp"
#include "lib/tools/text.hpp"

namespace qo {
namespace {

TEST(QuotedForm, ChoosesQuotesAndEscapes) {
  EXPECT_EQ(text::QuotedForm(""), "''");
  EXPECT_EQ(text::QuotedForm("Mars/Base"), "'Mars/Base'");
  // Single quotes are the default; a text holding only an apostrophe switches to double quotes and
  // so needs no escape.
  EXPECT_EQ(text::QuotedForm("it's"), "\"it's\"");
  // With both kinds of quote present the form returns to single quotes and escapes just the
  // apostrophe.
  EXPECT_EQ(text::QuotedForm("it's \"x\""), "'it\\'s \"x\"'");
  EXPECT_EQ(text::QuotedForm("a\\b\t\n\r"), "'a\\\\b\\t\\n\\r'");
  EXPECT_EQ(text::QuotedForm("\x01\x7f"), "'\\x01\\x7f'");
  EXPECT_EQ(text::QuotedForm("\xC2\xA0"), "'\\xa0'");            // no-break space
  EXPECT_EQ(text::QuotedForm("\xE2\x80\x8B"), "'\\u200b'");      // zero-width space (format)
  EXPECT_EQ(text::QuotedForm("\xF3\xA0\x80\x81"), "'\\U000e0001'");  // language tag
  EXPECT_EQ(text::QuotedForm("\xC3\xA9t\xC3\xA9 \xE6\x97\xA5"), "'\xC3\xA9t\xC3\xA9 \xE6\x97\xA5'");
  // The explicit length 4 keeps the bytes from the NUL on, which a plain C string would cut off.
  // Bytes are not decoded, so 0xff is escaped by itself.
  EXPECT_EQ(text::QuotedBytes(std::string("a'\x00\xff", 4)), "b\"a'\\x00\\xff\"");
}

TEST(Lower, FullMappingAndFinalSigma) {
  EXPECT_EQ(text::Lower("HeLLo"), "hello");
  EXPECT_EQ(text::Lower("\xC4\xB0"), "i\xCC\x87");                 // İ -> i + combining dot
  // Sigma depends on its place: the first becomes CF 83, while the last, ending a word after a
  // letter, becomes CF 82.
  EXPECT_EQ(text::Lower("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x82");  // ΣΑΣ -> σας
  EXPECT_EQ(text::Lower("\xC3\x84PFEL"), "\xC3\xA4pfel");
}

TEST(Tokenize, WordRules) {
  using V = std::vector<std::string>;
  EXPECT_EQ(selection::Tokenize("Get-Weather_now!"), (V{"get", "weather_now"}));
  EXPECT_EQ(selection::Tokenize("  "), V{});
  EXPECT_EQ(selection::Tokenize("Stra\xC3\x9F" "e caf\xC3\xA9"), (V{"stra\xC3\x9F" "e", "caf\xC3\xA9"}));
  // Combining acute accent separates tokens; superscript two and Roman numeral are numeric.
  EXPECT_EQ(selection::Tokenize("cafe\xCC\x81x"), (V{"cafe", "x"}));
  EXPECT_EQ(selection::Tokenize("x\xC2\xB2 \xE2\x85\xA0"), (V{"x\xC2\xB2", "\xE2\x85\xB0"}));
  EXPECT_EQ(selection::Tokenize("\xE5\xA4\xA9\xE6\xB0\x94"), V{"\xE5\xA4\xA9\xE6\xB0\x94"});
}

TEST(SplitWhitespace, UnicodeSpaces) {
  using V = std::vector<std::string>;
  // Ideographic space, the 0x1f control and U+0085 all separate words, and the spaces at both ends
  // add no empty ones. The literals are split so that "b" and "c" are not read as hex digits.
  EXPECT_EQ(text::SplitWhitespace(" a\xE3\x80\x80" "b\x1f" "c\xC2\x85 "), (V{"a", "b", "c"}));
  EXPECT_EQ(text::SplitWhitespace("\xE2\x80\x8B"), V{"\xE2\x80\x8B"});  // zero-width space is no space
}

TEST(KeywordMatches, AnyWordAsSubstring) {
  std::vector<std::string> texts = {"calculator Evaluate math ", "web_search Search the web web"};
  EXPECT_EQ(text::KeywordMatches("CALC", texts), (std::vector<bool>{true, false}));
  EXPECT_EQ(text::KeywordMatches("math web", texts), (std::vector<bool>{true, true}));
  EXPECT_EQ(text::KeywordMatches("   ", texts), (std::vector<bool>{false, false}));
}

TEST(Rank, ScoresFollowBm25) {
  std::vector<selection::DocumentFields> one = {{"weather"}};
  auto r = selection::Rank("weather", one, std::nullopt);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_DOUBLE_EQ(r[0].score, std::log(4.0 / 3.0));

  std::vector<selection::DocumentFields> two = {{"weather"}, {"stocks"}};
  r = selection::Rank("weather", two, std::nullopt);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_DOUBLE_EQ(r[0].score, std::log(2.0));
  auto twice = selection::Rank("weather weather", two, std::nullopt);
  // Repeated query words are not merged: each occurrence adds its score again.
  EXPECT_DOUBLE_EQ(twice[0].score, 2 * r[0].score);
}

TEST(Rank, OrderTiesAndCutoff) {
  std::vector<selection::DocumentFields> docs = {
      {"a", "x"}, {"b", "weather now"}, {"c", "weather"}, {"d", "weather now"}};
  auto r = selection::Rank("weather", docs, std::nullopt);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].index, 2u);  // shorter document first
  EXPECT_EQ(r[1].index, 1u);  // equal scores keep input order
  EXPECT_EQ(r[2].index, 3u);
  EXPECT_EQ(selection::Rank("weather", docs, 0).size(), 0u);
  EXPECT_EQ(selection::Rank("weather", docs, 10).size(), 3u);
  auto neg = selection::Rank("weather", docs, -1);
  // The limit of -1 counts back from the three matches, not from the four documents, so index 3 is
  // cut.
  ASSERT_EQ(neg.size(), 2u);
  EXPECT_EQ(neg[1].index, 1u);
}

TEST(Rank, EmptyQueryRefusedEvenWithoutDocuments) {
  EXPECT_THROW(selection::Rank("?!", {}, std::nullopt), selection::EmptyQuery);
  EXPECT_TRUE(selection::Rank("weather", {}, std::nullopt).empty());
  // Neither document holds a token, so the average length is zero; the ranking must still come
  // back empty.
  std::vector<selection::DocumentFields> empty_docs = {{""}, {}};
  EXPECT_TRUE(selection::Rank("weather", empty_docs, std::nullopt).empty());
}

}  // namespace
}  // namespace qo
