/*
 * Checks how JSON candidates are pulled out of free text: trimming, fenced blocks and the first
 * balanced bracket span. CandidatePayloads combines the three in that order.
 */
#include "lib/structured/candidates.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qo::structured {
namespace {

// Copies the views into strings so that they compare with, and print like, the expected lists.
std::vector<std::string> Strings(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}

TEST(FirstBalancedJson, StringsAndEscapesDoNotCount) {
  EXPECT_EQ(FirstBalancedJson(R"(x {"a": "}{", "b": "\"}"} y)"), R"({"a": "}{", "b": "\"}"})");
  // The two backslashes form one escape, so the quote after them does end the string.
  EXPECT_EQ(FirstBalancedJson(R"({"a": "\\"} tail)"), R"({"a": "\\"})");
  // Only brackets of the opening kind are counted, so a stray bracket of the other kind neither
  // closes the span nor spoils it.
  EXPECT_EQ(FirstBalancedJson("{]}"), "{]}");
  EXPECT_EQ(FirstBalancedJson("[{]"), "[{]");
  EXPECT_EQ(FirstBalancedJson("no brackets"), "");
  EXPECT_EQ(FirstBalancedJson("{ never closes"), "");
  EXPECT_EQ(FirstBalancedJson("[1] then {\"a\": 2}"), "[1]");
  // The search commits to the first opening bracket; when that never closes, the complete values
  // inside it are not tried.
  EXPECT_EQ(FirstBalancedJson("{ open [1] {\"a\": 1}"), "");
}

TEST(Trim, UnicodeWhiteSpace) {
  EXPECT_EQ(Trim("\xE3\x80\x80 \t\xC2\xA0x y\xE2\x80\xA8\n"), "x y");
  EXPECT_EQ(Trim(" \xC3\xA9 "), "\xC3\xA9");  // e-acute is not white space
  EXPECT_EQ(Trim("\x1C\x1F"), "");
  EXPECT_EQ(Trim(""), "");
}

TEST(FencedBlocks, LikeThePattern) {
  EXPECT_EQ(Strings(FencedBlocks("a ```json\n{\"x\": 1}\n``` b ```[2]``` c")),
            (std::vector<std::string>{"{\"x\": 1}", "[2]"}));
  // Only a lower-case json tag is dropped; other tags stay in the block's text.
  EXPECT_EQ(Strings(FencedBlocks("```yaml\na: 1\n```")), (std::vector<std::string>{"yaml\na: 1"}));
  EXPECT_EQ(Strings(FencedBlocks("```JSON {}```")), (std::vector<std::string>{"JSON {}"}));
  EXPECT_EQ(Strings(FencedBlocks("``````")), (std::vector<std::string>{""}));
  EXPECT_TRUE(FencedBlocks("```json {\"a\": 1}").empty());
  // Five backticks open a fence but leave two, too few to close it.
  EXPECT_TRUE(FencedBlocks("`````").empty());
}

TEST(CandidatePayloads, OrderAndEmptiesDropped) {
  // The whole text and the balanced span are equal here, and both are kept.
  EXPECT_EQ(Strings(CandidatePayloads(" {\"a\": 1} ")), (std::vector<std::string>{"{\"a\": 1}", "{\"a\": 1}"}));
  EXPECT_EQ(Strings(CandidatePayloads("say ```json\n{\"a\": 1}\n``` ok")),
            (std::vector<std::string>{"say ```json\n{\"a\": 1}\n``` ok", "{\"a\": 1}", "{\"a\": 1}"}));
  EXPECT_TRUE(CandidatePayloads(" \n ").empty());
  // The blank fenced block is dropped, leaving only the whole text.
  EXPECT_EQ(Strings(CandidatePayloads("``` ```")), (std::vector<std::string>{"``` ```"}));
}

}  // namespace
}  // namespace qo::structured
