#include "lib/json/json.hpp"
#include "lib/strings/ascii.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qo::json {
namespace {

std::string Repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out.append(piece);
  return out;
}

std::string Nested(std::size_t depth) { return Repeat("[", depth) + Repeat("]", depth); }

// The shapes that overflowed the stack when the reader had no limit: a deep value followed by more
// members makes the object's storage grow, which copies the deep value by recursion.
TEST(Reader, RefusesNestingPastTheLimitWhereItStarts) {
  const std::size_t deep = 100000;
  struct Case {
    std::string text;
    std::size_t bracket;  // the byte that opens level kMaxDepth + 1
  };
  const std::string prefix = R"({"s": "\ud800 [[{{", "a": )";
  const Case cases[] = {
      {R"({"a":)" + Nested(deep) + R"(,"b":1})", 4 + kMaxDepth},
      {"[" + Nested(deep) + ",1]", kMaxDepth},
      {Repeat(R"({"a":)", deep) + "1" + Repeat("}", deep), 5 * kMaxDepth},
      {Repeat(R"([{"a":)", deep) + "1" + Repeat("}]", deep), 6 * (kMaxDepth / 2)},
      {Repeat("[", deep), kMaxDepth},  // never closed
      {prefix + Nested(deep) + R"(, "b": 1})", prefix.size() + kMaxDepth - 1},  // lone surrogate before it
  };
  for (const Case& c : cases) {
    ReadError error;
    Json value = ParseKeepingSurrogates(c.text, &error);
    EXPECT_TRUE(value.is_discarded());
    EXPECT_TRUE(error.too_deep) << c.text.substr(0, 40);
    EXPECT_EQ(error.byte, c.bracket) << c.text.substr(0, 40);
    EXPECT_EQ(c.text[error.byte] == '[' || c.text[error.byte] == '{', true);
  }
}

TEST(Reader, TakesTheLimitItselfAndDeepTextInsideStrings) {
  Json at_limit = ParseKeepingSurrogates(R"({"a":)" + Nested(kMaxDepth - 1) + R"(,"b":1})");
  ASSERT_TRUE(at_limit.is_object());
  EXPECT_EQ(at_limit["b"], 1);
  Json copy = at_limit;  // bounded depth: copies and compares stay on the stack
  EXPECT_EQ(copy, at_limit);
  const std::string brackets = Repeat("[{", 100000);
  Json in_string = ParseKeepingSurrogates(R"({"s": ")" + brackets + R"(", "t": "\ud800", "b": 1})");
  ASSERT_TRUE(in_string.is_object());
  EXPECT_EQ(in_string["s"], brackets);
  EXPECT_EQ(in_string["t"], "\xED\xA0\x80");
}

TEST(Reader, ErrorNamesTheLimitAndThePlace) {
  ReadError error;
  // Two characters of two bytes each before the bracket: columns count characters, not bytes.
  const std::string text = "{\"\xC3\xA9\xC3\xA9\":\n " + Nested(kMaxDepth + 1) + "}";
  EXPECT_TRUE(ParseKeepingSurrogates(text, &error).is_discarded());
  ASSERT_TRUE(error.too_deep);
  EXPECT_EQ(error.message, "JSON nested too deeply: arrays and objects nest at most 1000 levels, and level 1001 "
                           "opens at line 2 column 1001 (char 1007)");
  EXPECT_EQ(error.byte, text.find('[') + kMaxDepth - 1);
}

// The check without a value takes exactly what the quiet reader takes.
TEST(Reader, AcceptsWhatParseQuietReads) {
  const std::string cases[] = {
      "{}", "[1, 2.5, -3e2, true, null, \"s\"]", "  {\"a\": {\"b\": [1]}}  ", "18446744073709551616",
      "", "[1,]", "{\"a\" 1}", "nan", "[1] [2]", "\"\\ud800\"", "\"\\ud83d\\ude00\"",
      Nested(kMaxDepth), Nested(kMaxDepth + 1), "{\"a\":" + Nested(kMaxDepth - 1) + "}", "{\"a\":" + Nested(kMaxDepth) + "}",
      Repeat("[", kMaxDepth + 1),
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(Accepts(text), !ParseQuiet(text).is_discarded()) << text.substr(0, 40);
  }
  EXPECT_TRUE(Accepts(Nested(kMaxDepth)));
  EXPECT_FALSE(Accepts(Nested(kMaxDepth + 1)));
}

TEST(Reader, SyntaxFaultsKeepTheParsersAccount) {
  const std::string_view cases[] = {"{\"a\":", "[1,]", "\n", "{\"a\": \"\\ud800\"", "{\"a\": \"\xff\xfe\"}"};
  for (std::string_view text : cases) {
    ReadError error;
    EXPECT_TRUE(ParseKeepingSurrogates(text, &error).is_discarded()) << text;
    EXPECT_FALSE(error.too_deep) << text;
    EXPECT_NE(error.message.find("parse error"), std::string::npos) << error.message;
    EXPECT_TRUE(qo::IsUtf8(error.message)) << error.message;
  }
  // A fault before the deep part is the one reported; one after it is never reached.
  ReadError early;
  EXPECT_TRUE(ParseKeepingSurrogates("[1,,]" + Nested(kMaxDepth + 1), &early).is_discarded());
  EXPECT_FALSE(early.too_deep);
  ReadError late;
  EXPECT_TRUE(ParseKeepingSurrogates(Repeat("[", kMaxDepth + 1) + "x", &late).is_discarded());
  EXPECT_TRUE(late.too_deep);
}

TEST(Reader, QuietReaderAndDepthScanShareTheLimit) {
  const std::string deep = R"({"a":)" + Nested(100000) + R"(,"b":1})";
  ReadError error;
  EXPECT_TRUE(ParseQuiet(deep, &error).is_discarded());
  EXPECT_TRUE(error.too_deep);
  EXPECT_EQ(error.byte, 4 + kMaxDepth);
  EXPECT_EQ(DeeperThan(deep), 4 + kMaxDepth);
  EXPECT_EQ(DeeperThan(deep, 10), 4u + 10u);
  const std::string in_string = R"({"s": ")" + Repeat("[", 5000) + R"("})";
  EXPECT_EQ(DeeperThan(in_string), in_string.size());  // brackets inside a string open nothing
  Json at_limit = ParseQuiet(Nested(kMaxDepth));
  EXPECT_TRUE(at_limit.is_array());
  EXPECT_EQ(DeeperThan(Nested(kMaxDepth)), 2 * kMaxDepth);
  // Unlike ParseKeepingSurrogates, a lone-surrogate escape is refused, as the library's parser does.
  EXPECT_TRUE(ParseQuiet(R"(["\ud800"])").is_discarded());
  EXPECT_EQ(ParseQuiet(R"({"a": [1, 2.5, "x"]})"), Json::parse(R"({"a": [1, 2.5, "x"]})"));
}

// Integers past 64 bits kept as digits: under the double's range (one parse) and past it (the
// second parse over the shortened text), in values and arrays, next to strings holding digits and
// a lone surrogate (the retry that rewrites escapes), with numbers that stay as they were.
TEST(Reader, KeepsTheDigitsOfIntegersPast64Bits) {
  const std::string huge = "1" + Repeat("0", 398) + "7";  // 400 digits, past a double's range
  const std::string text = R"({"a": [9223372036854775807, 9223372036854775808, -9223372036854775808, )"
                           R"(-9223372036854775809, 18446744073709551615, 18446744073709551616, )" +
                           huge + ", -" + huge + R"(], "s": "99999999999999999999999", "f": 12345678901234567890.5, )"
                           R"("e": 1e5, "n": -0, "u": "\ud800"})";
  ReadError error;
  Json value = ParseKeepingSurrogates(text, &error, LongIntegers::kAsDigits);
  ASSERT_TRUE(value.is_object()) << error.message;
  const Json& a = value["a"];
  EXPECT_EQ(a[0], INT64_MAX);
  EXPECT_EQ(a[1].get<uint64_t>(), 9223372036854775808u);
  EXPECT_EQ(a[2], INT64_MIN);
  EXPECT_EQ(BigIntegerDigits(a[3]), "-9223372036854775809");
  EXPECT_EQ(a[4], UINT64_MAX);
  EXPECT_EQ(BigIntegerDigits(a[5]), "18446744073709551616");
  EXPECT_EQ(BigIntegerDigits(a[6]), huge);
  EXPECT_EQ(BigIntegerDigits(a[7]), "-" + huge);
  EXPECT_EQ(value["s"], "99999999999999999999999");
  EXPECT_TRUE(value["f"].is_number_float());
  EXPECT_EQ(value["e"], 1e5);
  EXPECT_EQ(value["u"], "\xED\xA0\x80");
  EXPECT_EQ(BigIntegerDigits(value["s"]), "");
  EXPECT_EQ(BigIntegerDigits(value["f"]), "");
  // Written back digit for digit.
  EXPECT_EQ(Dumps(a), "[9223372036854775807, 9223372036854775808, -9223372036854775808, -9223372036854775809, "
                      "18446744073709551615, 18446744073709551616, " + huge + ", -" + huge + "]");
  // The default keeps the parser's reading: the nearest double, and a refusal past its range.
  Json rounded = ParseKeepingSurrogates("[18446744073709551616]");
  EXPECT_TRUE(rounded[0].is_number_float());
  EXPECT_TRUE(ParseKeepingSurrogates("[" + huge + "]").is_discarded());
  EXPECT_TRUE(ParseQuiet("[" + huge + "]").is_discarded());
}

TEST(Reader, TextWithAnIntegerPastADoublesRangeReportsFaultsWhereTheyStand) {
  const std::string huge = Repeat("9", 500);
  // The fault after the integer is reported at its own offset, quoting the text's own token.
  const std::string bad = "[" + huge + ", 1,]";
  ReadError error;
  EXPECT_TRUE(ParseKeepingSurrogates(bad, &error, LongIntegers::kAsDigits).is_discarded());
  EXPECT_FALSE(error.too_deep);
  EXPECT_EQ(error.byte, bad.size());
  EXPECT_NE(error.message.find("column " + std::to_string(bad.size())), std::string::npos) << error.message;
  // A float past the range stays a fault; an integer where a member name belongs is one too.
  EXPECT_TRUE(ParseKeepingSurrogates("[1e400]", nullptr, LongIntegers::kAsDigits).is_discarded());
  EXPECT_TRUE(ParseKeepingSurrogates("{" + huge + ": 1}", nullptr, LongIntegers::kAsDigits).is_discarded());
  // Nesting past the limit after such an integer is still refused as too deep.
  ReadError deep;
  EXPECT_TRUE(ParseKeepingSurrogates("[" + huge + ", " + Nested(kMaxDepth + 1) + "]", &deep, LongIntegers::kAsDigits)
                  .is_discarded());
  EXPECT_TRUE(deep.too_deep);
  EXPECT_EQ(deep.byte, huge.size() + 2 + kMaxDepth);
}

}  // namespace
}  // namespace qo::json
