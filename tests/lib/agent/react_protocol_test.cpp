/*
 * Pins down how ReAct model output is read: finding the final answer, parsing an action with its
 * input, deciding which marker comes first and cutting text at a marker. Stripping of Unicode
 * white space is tested alongside.
 */
#include "lib/agent/react_protocol.hpp"

#include <gtest/gtest.h>

#include "lib/text/unicode.hpp"

namespace {

using qo::agent::ActionPrecedesFinal;
using qo::agent::ParseAction;
using qo::agent::ParseFinalAnswer;
using qo::agent::ReactPattern;
using qo::agent::TruncateBefore;
using qo::text::StripSpace;

TEST(ReactProtocol, FinalAnswer) {
  EXPECT_EQ(*ParseFinalAnswer("Final Answer: 42"), "42");
  EXPECT_EQ(*ParseFinalAnswer("Thought: x\n  Final Answer:\n  zweiundvierzig \nObservation: no"), "zweiundvierzig");
  // A marker ends the answer even on the same line, leaving an answer that is present but empty.
  EXPECT_EQ(*ParseFinalAnswer("Final Answer: Action: x"), "");
  EXPECT_FALSE(ParseFinalAnswer("final answer: 42").has_value());
  // The marker counts only at the start of a line, though spaces may precede it, as above.
  EXPECT_FALSE(ParseFinalAnswer("So the Final Answer: 42").has_value());
}

TEST(ReactProtocol, ActionNamesUseUnicodeWordCharacters) {
  auto a = ParseAction("Action: 計算.v2-β tail\nAction Input: {\"x\": \"é\"}\nObservation: fake");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->name, "計算.v2-β");
  EXPECT_EQ(a->arguments, "{\"x\": \"é\"}");
  EXPECT_FALSE(ParseAction("Action:\n").has_value());
  EXPECT_EQ(ParseAction("Action: t\nAction Input:")->arguments, "");
}

TEST(ReactProtocol, OrderAndTruncation) {
  EXPECT_TRUE(ActionPrecedesFinal("Action: a\nFinal Answer: b"));
  EXPECT_FALSE(ActionPrecedesFinal("Final Answer: b\nAction: a"));
  // The space before the marker is cut too.
  EXPECT_EQ(TruncateBefore("Action: a\n Observation: x", ReactPattern::kFabrication), "Action: a\n");
  EXPECT_EQ(TruncateBefore("no markers", ReactPattern::kAnyMarker), "no markers");
}

TEST(ReactProtocol, StripsUnicodeWhiteSpace) {
  EXPECT_EQ(StripSpace("\xe3\x80\x80 a b\xc2\xa0\r\n"), "a b");
  EXPECT_EQ(StripSpace(" \t"), "");
  EXPECT_EQ(StripSpace("é"), "é");
}

TEST(ReactProtocol, InvalidUtf8IsReportedNotCrashed) {
  // The explicit length covers the 8 bytes of "Action: " plus two that are never valid UTF-8.
  EXPECT_THROW(ParseAction(std::string_view("Action: \xff\xfe", 10)), std::runtime_error);
}

}  // namespace
