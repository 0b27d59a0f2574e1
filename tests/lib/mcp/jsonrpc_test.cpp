/*
 * Checks how one line of text is sorted into object, other JSON or syntax error, and how an
 * event-stream body is split into payloads. ParseMessage reports bad input through its status and
 * error text, so no test here expects an exception.
 */
#include "lib/mcp/jsonrpc.hpp"

#include <gtest/gtest.h>

#include "lib/strings/ascii.hpp"

namespace qo::mcp {
namespace {

TEST(ParseMessage, ObjectsOtherValuesAndSyntaxErrors) {
  ParsedMessage m = ParseMessage("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\r\n");
  ASSERT_EQ(m.status, ParseStatus::kObject);
  EXPECT_EQ(m.value["id"], 1);
  EXPECT_EQ(ParseMessage("[1,2]\n").status, ParseStatus::kNotObject);
  EXPECT_EQ(ParseMessage("\"text\"").status, ParseStatus::kNotObject);
  EXPECT_EQ(ParseMessage("42").status, ParseStatus::kNotObject);
  ParsedMessage bad = ParseMessage("{\"a\":");
  EXPECT_EQ(bad.status, ParseStatus::kSyntaxError);
  EXPECT_FALSE(bad.error.empty());
  // A blank line is a syntax error, not an empty message.
  EXPECT_EQ(ParseMessage("\n").status, ParseStatus::kSyntaxError);
  EXPECT_EQ(ParseMessage("{\"a\": \"\xff\"}").status, ParseStatus::kSyntaxError);
}

TEST(ParseMessage, IntegersPast64BitsKeepTheirDigits) {
  // Four hundred digits exceed even the range of a double, so any numeric conversion would lose
  // them. The negative number is one past 64 bits.
  const std::string huge(400, '7');
  ParsedMessage m = ParseMessage("{\"id\": 1, \"result\": [-18446744073709551617, " + huge + "]}\n");
  ASSERT_EQ(m.status, ParseStatus::kObject) << m.error;
  EXPECT_EQ(json::BigIntegerDigits(m.value["result"][0]), "-18446744073709551617");
  EXPECT_EQ(json::BigIntegerDigits(m.value["result"][1]), huge);
}

TEST(ParseMessage, LoneSurrogateEscapesAreJson) {
  // Lone surrogates come out as their three-byte forms (Python's "surrogatepass"), in values and in
  // member names; a pair stays one character; a U+FDD0 of the text itself is kept as it was.
  ParsedMessage m = ParseMessage(
      "{\"a\": \"x\\ud800y\", \"\\uDC01k\": [\"\\ud83d\\ude00\", \"\\ufdd0\xEF\xB7\x90\\udbff\", \"\\ud800\\ud800\"]}\n");
  ASSERT_EQ(m.status, ParseStatus::kObject) << m.error;
  EXPECT_EQ(m.value["a"], "x\xED\xA0\x80y");
  ASSERT_TRUE(m.value.contains("\xED\xB0\x81k"));
  const Json& list = m.value["\xED\xB0\x81k"];
  EXPECT_EQ(list[0], "\xF0\x9F\x98\x80");
  // The escaped and the raw U+FDD0 give the same bytes, and the high surrogate before the closing
  // quote has no partner.
  EXPECT_EQ(list[1], "\xEF\xB7\x90\xEF\xB7\x90\xED\xAF\xBF");
  // Two high surrogates do not form a pair, so each gets its own three bytes.
  EXPECT_EQ(list[2], "\xED\xA0\x80\xED\xA0\x80");
  EXPECT_EQ(m.value.begin().key(), "a");
  EXPECT_EQ(ParseMessage("\"\\ud800\"").status, ParseStatus::kNotObject);
  // Still not JSON: the escape outside a string, or a broken text around it.
  EXPECT_EQ(ParseMessage("{\"a\": \"\\ud800\"").status, ParseStatus::kSyntaxError);
  EXPECT_EQ(ParseMessage("\\ud800").status, ParseStatus::kSyntaxError);
}

TEST(ParseMessage, ErrorTextIsUtf8) {
  // An error message that quoted the input bytes unchanged would not be valid UTF-8.
  ParsedMessage bad = ParseMessage("{\"a\": \"\xff\xfe\"}");
  ASSERT_EQ(bad.status, ParseStatus::kSyntaxError);
  EXPECT_TRUE(qo::IsUtf8(bad.error)) << bad.error;
}

TEST(ParseMessage, KeepsMemberOrder) {
  ParsedMessage m = ParseMessage("{\"z\":1,\"a\":2}");
  ASSERT_EQ(m.status, ParseStatus::kObject);
  EXPECT_EQ(m.value.begin().key(), "z");
}

TEST(SsePayloads, EventsFieldsAndLineEnds) {
  // CRLF, LF and bare CR all end lines. Two data lines of one event are joined by a newline, and
  // the last event counts although no blank line closes it.
  std::string body =
      "event: message\r\nid: 1\r\ndata: {\"a\":1}\r\n\r\n"
      ": comment\n"
      "data: [1,\n"
      "data: 2]\n\n"
      "data:{\"b\":2}\r\r"
      "data: {\"c\":3}";
  std::vector<std::string> p = SsePayloads(body);
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0], "{\"a\":1}");
  EXPECT_EQ(p[1], "[1,\n2]");
  EXPECT_EQ(p[2], "{\"b\":2}");
  EXPECT_EQ(p[3], "{\"c\":3}");
  EXPECT_TRUE(SsePayloads("").empty());
  EXPECT_TRUE(SsePayloads("\n\n: keepalive\n\n").empty());
}

TEST(TrimRight, DropsTrailingWhiteSpaceOnly) {
  EXPECT_EQ(TrimRight("  a \r\n"), "  a");
  EXPECT_EQ(TrimRight("\r"), "");
}

}  // namespace
}  // namespace qo::mcp
