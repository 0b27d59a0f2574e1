/*
 * Tests the rules applied to query text: finding entities, replacing an acronym and stripping
 * outer white space. Entities come back grouped by kind rather than by position: capitalized
 * phrases first, then all-capital words, then dates, with exact repeats dropped. Several cases
 * turn on word boundaries, where one neighbouring character decides whether there is a match.
 */
#include "lib/text/query_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/regex/regex.hpp"
#include "lib/text/unicode.hpp"

namespace qo::text {
namespace {

using V = std::vector<std::string>;

TEST(ExtractEntities, PatternOrderDatesAndBoundaries) {
  EXPECT_EQ(ExtractEntities("In 2024 NASA visited New York"), (V{"New York", "NASA", "2024"}));
  EXPECT_EQ(ExtractEntities("Tell Me About New York"), (V{"Tell Me About New York"}));
  EXPECT_EQ(ExtractEntities("Die Straße in München"), V{});
  // The apostrophe ends the word NASA, but the digits after COVID continue it, so no boundary
  // follows.
  EXPECT_EQ(ExtractEntities("NASA's budget and COVID19"), (V{"NASA"}));
  // The T right after 17 denies the full date its closing boundary, so the match falls back to
  // year and month. 12345 has too many digits for a year.
  EXPECT_EQ(ExtractEntities("2024-05-17T10:00 12345"), (V{"2024-05"}));
  EXPECT_EQ(ExtractEntities("\xd9\xa2\xd9\xa0\xd9\xa2\xd9\xa4"), (V{"\xd9\xa2\xd9\xa0\xd9\xa2\xd9\xa4"}));  // Arabic-Indic
  // The control character counts as white space between words. The literal is split because the A
  // would otherwise be read as part of the hex escape.
  EXPECT_EQ(ExtractEntities("Big\x1c" "Apple"), (V{"Big\x1c" "Apple"}));
  EXPECT_EQ(ExtractEntities("bad \xed\xa0\x80 NASA"), (V{"NASA"}));  // a lone surrogate's bytes
}

TEST(ReplaceAcronym, WholeWordsCaselessLiteralReplacement) {
  EXPECT_EQ(ReplaceAcronym("what is ml?", "ML", "ML (machine learning)"), "what is ML (machine learning)?");
  EXPECT_EQ(ReplaceAcronym("HTML and ML", "ML", "X"), "HTML and X");
  // A boundary after the last + needs a word character next to it, so only the first C++ matches.
  // The replacement goes in as it is, with no group references expanded.
  EXPECT_EQ(ReplaceAcronym("C++x c++ ", "C++", "$1\\0"), "$1\\0x c++ ");
  EXPECT_EQ(StripSpace("\xc2\xa0 x \xe2\x80\xa8"), "x");
}

TEST(QueryRules, EntitiesInExpressionOrderOnce) {
  EXPECT_EQ(ExtractEntities("In 2024 NASA visited New York"), (V{"New York", "NASA", "2024"}));
  // Repeats are judged by exact text, so the form with two spaces stays as an entity of its own.
  EXPECT_EQ(ExtractEntities("NASA and NASA, New York and New  York"), (V{"New York", "New  York", "NASA"}));
  EXPECT_EQ(ExtractEntities("12345 2024-1 2024-01-02"), (V{"2024", "2024-01-02"}));
  EXPECT_EQ(ExtractEntities("\xc3\x89mile Zola"), V{});  // an accented capital starts no entity word
  EXPECT_EQ(ExtractEntities(""), V{});
}

TEST(QueryRules, Acronyms) {
  EXPECT_EQ(ReplaceAcronym("ml and ML-ops, not HTML", "ML", "ML (machine learning)"),
            "ML (machine learning) and ML (machine learning)-ops, not HTML");
  EXPECT_EQ(ReplaceAcronym("use C++ now", "C++", "C++ (a language)"), "use C++ now");  // no word char after +
  EXPECT_EQ(ReplaceAcronym("a.b", "a.b", "X"), "X");
  EXPECT_EQ(StripSpace(" \t\xe2\x80\x83x y\xc2\xa0\n"), "x y");
  EXPECT_EQ(StripSpace("   "), "");
}

TEST(ReplaceAcronym, MalformedAcronymIsRefusedAsAPattern) {
  // Refused even though the text could not contain the acronym, so the pattern is checked
  // regardless of a match.
  EXPECT_THROW(ReplaceAcronym("x", "\xed\xa0\x80", "y"), regex::Error);
  // The explicit lengths keep the zero bytes, which a plain C string would end at.
  EXPECT_EQ(ReplaceAcronym(std::string_view("a\0b a", 5), std::string_view("\0", 1), "-"), std::string("a-b a"));
}

}  // namespace
}  // namespace qo::text
