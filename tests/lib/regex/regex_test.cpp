/*
 * Checks the regex library through its public types, for both UTF-8 patterns and 32-bit code-point
 * patterns. The cases compile small patterns inline and compare match spans as half-open begin and
 * end offsets. Offsets count bytes for Pattern and code points for Pattern32, so the same text
 * gives different numbers in each.
 */
#include "lib/regex/regex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qo::regex {
namespace {

using Spans = std::vector<std::pair<size_t, size_t>>;

template <class P, class V>
Spans All(const P& pattern, V text) {
  Spans out;
  pattern.ForEachMatch(text, [&](Span s) { out.emplace_back(s.begin, s.end); });
  return out;
}

TEST(Pattern, CompileErrorNamesPatternAndOffset) {
  try {
    Pattern p("a(b");
    FAIL() << "compiled";
  } catch (const Error& e) {
    std::string what = e.what();
    EXPECT_NE(what.find("'a(b'"), std::string::npos) << what;
    // The unclosed group is only noticed at the end of the three-byte pattern, hence offset 3.
    EXPECT_NE(what.find("offset 3"), std::string::npos) << what;
  }
  EXPECT_THROW(Pattern32(U"[z-a]"), Error);
  EXPECT_THROW(Pattern("\xff"), Error);  // a pattern must be well-formed UTF-8
}

TEST(Pattern, UnicodeClassesAndFlags) {
  // The literal is split after \x9f because a hex escape would otherwise take the following e as
  // another digit.
  EXPECT_TRUE(Pattern("^\\w+$").Search("stra\xc3\x9f" "e_\xd9\xa2"));
  EXPECT_FALSE(Pattern("[A-Z]").Search("\xc3\x89"));  // ASCII ranges stay ASCII
  EXPECT_TRUE(Pattern("\\bnasa\\b", kCaseless).Search("NASA's"));
  EXPECT_FALSE(Pattern("^b").Search("a\nb"));
  EXPECT_EQ(Pattern("^b", kMultiline).Search("a\nb")->begin, 2u);
  EXPECT_FALSE(Pattern("^b", kMultiline).Search("a\rb"));  // the line feed is the only newline
  EXPECT_FALSE(Pattern("a.b").Search("a\nb"));
  EXPECT_TRUE(Pattern("a.b", kDotAll).Search("a\nb"));
}

TEST(Pattern, GroupsAndStart) {
  Pattern p("(\\d+)(x)?");
  Match m = p.NewMatch();
  // Starting at 5 skips the 12, so the match covers bytes 6 to 9 and group 2 is the x at 8.
  ASSERT_TRUE(p.Search("ab 12 34x", 5, m));
  EXPECT_EQ(m.Whole().begin, 6u);
  EXPECT_EQ(m.Group(1)->end, 8u);
  EXPECT_EQ(m.Group(2)->begin, 8u);
  // Starting at 4 lands inside 12 and matches only the 2. The same Match is reused, so the x
  // captured before must not linger.
  ASSERT_TRUE(p.Search("ab 12 34x", 4, m));
  EXPECT_EQ(m.Whole().end, 5u);
  EXPECT_FALSE(m.Group(2));  // took no part
  EXPECT_FALSE(m.Group(7));  // no such group
  EXPECT_FALSE(p.Search("ab", 0, m));
}

TEST(Pattern, IterationMovesOnByWholeCharactersAndAroundBadBytes) {
  // Empty matches between characters: one per boundary, never inside a multi-byte character.
  EXPECT_EQ(All(Pattern(""), std::string_view("\xc3\xa9x")), (Spans{{0, 0}, {2, 2}, {3, 3}}));
  EXPECT_EQ(All(Pattern("\\w+"), std::string_view("ab \xed\xa0\x80 cd\xff" "e")),
            (Spans{{0, 2}, {7, 9}, {10, 11}}));
  // Code-point patterns report character offsets.
  EXPECT_EQ(All(Pattern32(U"\\d{2}"), std::u32string_view(U"\u00e9\u00e912 345")), (Spans{{2, 4}, {5, 7}}));
}

TEST(EscapeLiteral, MatchesExactlyTheText) {
  // The NUL is appended as a std::string because a plain literal would end there. The text is 12
  // bytes long, giving the span 1 to 13 after the leading x.
  std::string literal = std::string("a.b*(c)\\ \xc3\xa9") + std::string(1, '\0');
  Pattern p(EscapeLiteral(literal));
  EXPECT_EQ(All(p, std::string_view("xa.b*(c)\\ \xc3\xa9" + std::string(1, '\0') + "y")), (Spans{{1, 13}}));
  EXPECT_FALSE(p.Search("aXb*(c)\\ \xc3\xa9"));
}

}  // namespace
}  // namespace qo::regex
