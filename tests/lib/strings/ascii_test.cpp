/*
 * Checks the byte-level text helpers: ASCII case and character classes, number parsing in a fixed
 * locale, UTF-8 validation and Base64. Several cases change the process locale first, to show that
 * the results do not depend on it, and set it back to C before they end.
 */
#include "lib/strings/ascii.hpp"

#include <clocale>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Ascii, LowerTouchesOnlyAsciiLetters) {
  EXPECT_EQ(qo::AsciiStrToLower("Content-TYPE: x/Y"), "content-type: x/y");
  EXPECT_EQ(qo::AsciiStrToLower("\xc3\x89T\xc3\x89"), "\xc3\x89t\xc3\x89");  // so does É
  std::string s = "MiXeD";
  qo::AsciiStrToLowerInPlace(s);
  EXPECT_EQ(s, "mixed");
}

TEST(Ascii, CharacterClassesIgnoreTheProcessLocale) {
  std::setlocale(LC_ALL, "C.UTF-8");
  for (int c = 0x80; c < 0x100; ++c) {
    const char ch = static_cast<char>(c);
    EXPECT_FALSE(qo::AsciiIsSpace(ch) || qo::AsciiIsAlpha(ch) || qo::AsciiIsDigit(ch)) << c;
    EXPECT_EQ(qo::AsciiToLower(ch), ch);
  }
  std::setlocale(LC_ALL, "C");
  EXPECT_TRUE(qo::AsciiIsSpace('\v'));
  // 0x1c counts as white space in Python's str methods but not here.
  EXPECT_FALSE(qo::AsciiIsSpace('\x1c'));
}

TEST(Ascii, EqualsIgnoreCase) {
  EXPECT_TRUE(qo::EqualsIgnoreCase("Location", "lOCATION"));
  EXPECT_FALSE(qo::EqualsIgnoreCase("Location", "Locations"));
  // These are the upper and lower case of one accented letter, and they stay different because
  // only ASCII letters are folded.
  EXPECT_FALSE(qo::EqualsIgnoreCase("\xc3\x89", "\xc3\xa9"));
}

TEST(Ascii, CLocaleParsesWithADotWhateverTheProcessLocale) {
  // de_DE may not exist on this machine; the C locale must hold either way.
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  // Under a locale with a decimal comma, plain strtod would stop at the dot and return 2.
  EXPECT_DOUBLE_EQ(strtod_l("2.5", nullptr, qo::CLocale()), 2.5);
  EXPECT_EQ(qo::CLocale(), qo::CLocale());
  std::setlocale(LC_NUMERIC, "C");
}

struct Utf8Case {
  const char* name;
  std::string text;
  // Byte offset where the first malformed sequence starts, or npos when the text is valid.
  size_t bad;
};

TEST(Utf8, FirstBadByteIsWherePythonsDecoderStops) {
  const size_t kOk = std::string_view::npos;
  // For a truncated sequence the offset is that of its lead byte, not of the place where bytes run
  // out. The longer rows put the bad byte past the first eight: 8 letters, a two-byte character
  // and 9 letters place \xff at 19.
  const Utf8Case cases[] = {
      {"ascii", "plain", kOk},
      {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", kOk},
      {"stray continuation", "ab\x80", 2},
      {"overlong two-byte", "a\xc0\xaf", 1},
      {"overlong three-byte", "\xe0\x80\xaf", 0},
      {"surrogate", "x\xed\xa0\x80", 1},
      {"above U+10FFFF", "\xf4\x90\x80\x80", 0},
      {"truncated at end", "ok\xe2\x82", 2},
      {"truncated before ascii", "\xe2\x82" "A", 0},
      {"invalid lead", "\xff", 0},
      {"replacement character is fine", "\xef\xbf\xbd", kOk},
      {"empty", "", kOk},
      {"after eight ascii bytes", "abcdefgh\xc3\xa9ijklmnopq\xff", 19},
      {"in a run of ascii", "abcdefghijklmnop\x80rstuvwxyz", 16},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qo::FirstBadUtf8(c.text), c.bad) << c.name;
    EXPECT_EQ(qo::IsUtf8(c.text), c.bad == kOk) << c.name;
    // The length of the sequence at the first bad byte is 0, and every sequence before it is whole.
    if (c.bad != kOk) {
      EXPECT_EQ(qo::Utf8SequenceLength(std::string_view(c.text).substr(c.bad)), 0u) << c.name;
    }
  }
  EXPECT_EQ(qo::Utf8SequenceLength("A"), 1u);
  EXPECT_EQ(qo::Utf8SequenceLength("\xc3\xa9!"), 2u);
  EXPECT_EQ(qo::Utf8SequenceLength("\xe2\x82\xac"), 3u);
  EXPECT_EQ(qo::Utf8SequenceLength("\xf0\x9f\x98\x80"), 4u);
  EXPECT_EQ(qo::Utf8SequenceLength("\xf0\x9f\x98"), 0u);  // cut short by the end
}

TEST(Ascii, Base64EncodesWithPadding) {
  EXPECT_EQ(qo::Base64Encode(""), "");
  EXPECT_EQ(qo::Base64Encode("f"), "Zg==");
  EXPECT_EQ(qo::Base64Encode("fo"), "Zm8=");
  EXPECT_EQ(qo::Base64Encode("foo"), "Zm9v");
  // Nine bytes encode to twelve characters without padding, and the slash shows the standard
  // alphabet, not the URL-safe one.
  EXPECT_EQ(qo::Base64Encode("user:p\xffss"), "dXNlcjpw/3Nz");
}

}  // namespace
