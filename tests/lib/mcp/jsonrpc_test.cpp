#include "lib/mcp/jsonrpc.hpp"

#include <gtest/gtest.h>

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
  EXPECT_EQ(ParseMessage("\n").status, ParseStatus::kSyntaxError);
  EXPECT_EQ(ParseMessage("{\"a\": \"\xff\"}").status, ParseStatus::kSyntaxError);
}

TEST(ParseMessage, KeepsMemberOrder) {
  ParsedMessage m = ParseMessage("{\"z\":1,\"a\":2}");
  ASSERT_EQ(m.status, ParseStatus::kObject);
  EXPECT_EQ(m.value.begin().key(), "z");
}

TEST(SsePayloads, EventsFieldsAndLineEnds) {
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
