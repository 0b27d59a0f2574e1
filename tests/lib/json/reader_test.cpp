#include "lib/json/json.hpp"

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

TEST(Reader, SyntaxFaultsKeepTheParsersAccount) {
  const std::string_view cases[] = {"{\"a\":", "[1,]", "\n", "{\"a\": \"\\ud800\"", "{\"a\": \"\xff\xfe\"}"};
  for (std::string_view text : cases) {
    ReadError error;
    EXPECT_TRUE(ParseKeepingSurrogates(text, &error).is_discarded()) << text;
    EXPECT_FALSE(error.too_deep) << text;
    EXPECT_NE(error.message.find("parse error"), std::string::npos) << error.message;
    EXPECT_TRUE(IsValidUtf8(error.message)) << error.message;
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

}  // namespace
}  // namespace qo::json
