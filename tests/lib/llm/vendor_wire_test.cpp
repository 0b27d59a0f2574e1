/*
 * Feeds literal JSON replies and raw event-stream bytes to the Anthropic and Gemini readers and
 * checks the text, tool calls, finish reasons and token counts that come out. Whole replies are
 * parsed by J and then read, while stream bodies reach a decoder in pieces through Decode. Single
 * events are also read twice, once by the quick path and once through a full tree, and the two
 * must agree. Valid JSON of the wrong shape is expected to raise WireError, broken JSON in a
 * stream is only recorded, and bad UTF-8 or excessive nesting raises ChatStreamError.
 */
#include "lib/llm/vendor_wire.hpp"
#include "lib/llm/event_scan.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace qo::llm {
namespace {

Json J(const char* text) { return Json::parse(text); }

TEST(AnthropicReply, TextToolsFinishAndUsage) {
  // Text blocks are joined in order and the thinking block between them is skipped. The last
  // tool_use block carries no fields at all, to show which defaults a call gets.
  WireReply r = ReadAnthropicReply(J(R"({"content":[{"type":"text","text":"Hel"},{"type":"thinking","text":"x"},
      {"type":"text","text":"lo"},{"type":"tool_use","id":"tu_1","name":"calc","input":{"a":1}},
      {"type":"tool_use"}],"stop_reason":"end_turn","usage":{"input_tokens":12,"output_tokens":30.9}})"));
  EXPECT_EQ(r.text, "Hello");
  ASSERT_EQ(r.tool_calls.size(), 2u);
  EXPECT_EQ(r.tool_calls[0].id, "tu_1");
  EXPECT_EQ(r.tool_calls[0].arguments, J(R"({"a":1})"));
  // A tool call with missing members still counts: id and name become empty strings and arguments
  // an empty object, not null.
  EXPECT_EQ(r.tool_calls[1].id, "");
  EXPECT_EQ(r.tool_calls[1].name, "");
  EXPECT_EQ(r.tool_calls[1].arguments, Json::object());
  // end_turn alone maps to "stop", but the presence of a tool call turns that into "tool_calls".
  EXPECT_EQ(r.finish_reason, "tool_calls");
  EXPECT_EQ(r.input_tokens, 12);
  // A fractional count is cut, not rounded: 30.9 becomes 30, and the total is then 12 + 30 = 42.
  EXPECT_EQ(r.output_tokens, 30);
  EXPECT_EQ(r.total_tokens, 42);
}

TEST(AnthropicReply, TotalOfCountsAtTheEdgeSaturates) {
  // Adding 1 to the largest int64 would be signed overflow, so the reader's sum has to stop at the
  // limit. total_is_sum marks a total the reader added up itself.
  WireReply high = ReadAnthropicReply(J(R"({"usage":{"input_tokens":9223372036854775807,"output_tokens":1}})"));
  EXPECT_TRUE(high.total_is_sum);
  EXPECT_EQ(high.total_tokens, std::numeric_limits<std::int64_t>::max());
  // The same clamp at the lower end: the smallest int64 plus -1 stays at the smallest. Negative
  // counts are not rejected.
  WireReply low = ReadAnthropicReply(J(R"({"usage":{"input_tokens":-9223372036854775808,"output_tokens":-1}})"));
  EXPECT_EQ(low.total_tokens, std::numeric_limits<std::int64_t>::min());
  // Gemini sends its own total, which is kept even though the only part given is 1 and the total
  // is 5. The flag is therefore false.
  WireReply gemini = ReadGeminiReply(J(R"({"usageMetadata":{"promptTokenCount":1,"totalTokenCount":5}})"));
  EXPECT_FALSE(gemini.total_is_sum);
  EXPECT_EQ(gemini.total_tokens, 5);
}

TEST(AnthropicReply, FinishReasons) {
  // A cut-off by max_tokens outranks a tool call in the content, unlike end_turn in the test
  // above. An unlisted, null or absent reason gives "unknown" rather than an error, and a null
  // usage is accepted as if it were absent.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"stop_reason":"end_turn"})", "stop"},
      {R"({"stop_reason":"stop_sequence"})", "stop"},
      {R"({"stop_reason":"max_tokens","content":[{"type":"tool_use"}]})", "length"},
      {R"({"stop_reason":"refusal"})", "content_filter"},
      {R"({"stop_reason":"pause_turn"})", "unknown"},
      {R"({"stop_reason":""})", "unknown"},
      {R"({"stop_reason":null,"usage":null})", "unknown"},
      {R"({})", "unknown"},
  };
  for (const auto& [body, finish] : cases) EXPECT_EQ(ReadAnthropicReply(J(body)).finish_reason, finish) << body;
  // The short reader takes text blocks only, and a text block without its text member adds nothing
  // instead of failing.
  EXPECT_EQ(ReadAnthropicText(J(R"({"content":[{"type":"tool_use"},{"type":"text","text":"a"},{"type":"text"}]})")), "a");
}

TEST(AnthropicReply, WrongShapesAreErrors) {
  // Each body has the wrong type at one level: the reply, content, a block, a count or usage. A
  // null count is an error, although a null usage object is not.
  const char* bad[] = {R"([])", R"({"content":"text"})", R"({"content":[1]})", R"({"usage":{"input_tokens":null}})",
                       R"({"usage":{"input_tokens":"many"}})", R"({"usage":[]})"};
  for (const char* body : bad) EXPECT_THROW(ReadAnthropicReply(J(body)), WireError) << body;
  // Counts are converted leniently when they can be: the padded string reads as 7 and true as 1,
  // so the total is 8.
  EXPECT_EQ(ReadAnthropicReply(J(R"({"usage":{"input_tokens":" 7 ","output_tokens":true}})")).total_tokens, 8);
}

TEST(GeminiReply, PartsThoughtsCallsAndSignatures) {
  // Parts count from zero, thoughts included: 0 is a thought, 1 and 3 are calls, 2 and 4 are text,
  // 5 is a call marked as a thought and 6 has a signature alone. Only the first candidate
  // contributes, so "second" must not appear.
  WireReply r = ReadGeminiReply(J(R"({"candidates":[{"content":{"parts":[
      {"thought":true,"text":"thinking"},{"functionCall":{"name":"a","args":{"x":1}},"thoughtSignature":"sig"},
      {"text":"A"},{"functionCall":{"args":null},"text":"dropped","thoughtSignature":""},{"text":"B"},
      {"thought":true,"functionCall":{"name":"hidden"}},{"thoughtSignature":"only"}]},"finishReason":"STOP"},
      {"content":{"parts":[{"text":"second"}]}}],
      "usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":4,"totalTokenCount":10}})"));
  EXPECT_EQ(r.text, "AB");
  ASSERT_EQ(r.tool_calls.size(), 2u);
  // The reply gives no call ids, so they are made from the part's position in the list. That is
  // why the two calls are call_1 and call_3, not consecutive numbers.
  EXPECT_EQ(r.tool_calls[0].id, "call_1");
  EXPECT_EQ(r.tool_calls[0].thought_signature, "sig");
  EXPECT_EQ(r.tool_calls[1].id, "call_3");
  EXPECT_EQ(r.tool_calls[1].name, "");
  // An empty signature is reported as null, the same as none. The text beside this call is ignored
  // too, which is why r.text lacks "dropped".
  EXPECT_TRUE(r.tool_calls[1].thought_signature.is_null());
  EXPECT_EQ(r.finish_reason, "tool_calls");
  EXPECT_EQ(r.total_tokens, 10);  // as sent, not recomputed
}

TEST(GeminiReply, FinishReasons) {
  // The finish reason of the candidate comes first: STOP or none at all gives way to "tool_calls"
  // when a call is present, while MAX_TOKENS and OTHER keep their own result. SAFETY as a finish
  // reason gives "safety", but as a block reason on the prompt it gives "content_filter". A
  // missing or empty candidate list is no error.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"promptFeedback":{"blockReason":"SAFETY"}})", "content_filter"},
      {R"({"candidates":[]})", "unknown"},
      {R"({"candidates":null})", "unknown"},
      {R"({"candidates":[{}]})", "stop"},
      {R"({"candidates":[{"content":{"parts":[{"functionCall":{}}]}}]})", "tool_calls"},
      {R"({"candidates":[{"finishReason":"MAX_TOKENS","content":{"parts":[{"functionCall":{}}]}}]})", "length"},
      {R"({"candidates":[{"finishReason":"OTHER","content":{"parts":[{"functionCall":{}}]}}]})", "unknown"},
      {R"({"candidates":[{"finishReason":"SAFETY"}]})", "safety"},
      {R"({"candidates":[{"finishReason":"SPII"}]})", "content_filter"},
      {R"({"candidates":[{"finishReason":"MALFORMED_FUNCTION_CALL"}]})", "error"},
  };
  for (const auto& [body, finish] : cases) EXPECT_EQ(ReadGeminiReply(J(body)).finish_reason, finish) << body;
  // Null is tolerated for the candidate list but not for the content of a candidate.
  EXPECT_THROW(ReadGeminiReply(J(R"({"candidates":[{"content":null}]})")), WireError);
  EXPECT_THROW(ReadGeminiReply(J(R"({"usageMetadata":{"promptTokenCount":"x"}})")), WireError);
}

TEST(GeminiText, FirstNonThoughtPartDecides) {
  // Unlike ReadGeminiReply, which would join these to "AB", this reader stops at the first part
  // that is not a thought.
  EXPECT_EQ(ReadGeminiText(J(R"({"candidates":[{"content":{"parts":[{"thought":true,"text":"t"},{"text":"A"},{"text":"B"}]}}]})")), "A");
  // The call is the deciding part, so the text after it is not searched for and the result is
  // empty.
  EXPECT_EQ(ReadGeminiText(J(R"({"candidates":[{"content":{"parts":[{"functionCall":{}},{"text":"B"}]}}]})")), "");
  EXPECT_EQ(ReadGeminiText(J(R"({"candidates":[{"content":{"parts":[{"thought":true,"text":"t"}]}}]})")), "");
  EXPECT_EQ(ReadGeminiText(J(R"({"promptFeedback":{"blockReason":"SAFETY"}})")), "");
}

TEST(GeminiSchema, DropsUnsupportedKeysAtEveryDepth) {
  // Removal goes by key name, so the entry called title under properties is dropped like the
  // schema's own title. Strings in arrays, such as the one in required, are values and stay.
  Json in = J(R"({"title":"T","type":"object","properties":{"title":{"type":"string"},
      "n":{"type":"integer","default":3}},"required":["title"],"additionalProperties":false,
      "anyOf":[{"title":"x","type":"string"},{"type":"null","$schema":"s"}],"enum":["a","b"],"nested":[[{"title":"kept"}]]})");
  Json out = SanitizeGeminiSchema(in);
  // Objects that stand directly in an array are cleaned, as anyOf shows, but an array within an
  // array is copied as it is, so the nested title survives.
  EXPECT_EQ(out, J(R"({"type":"object","properties":{"n":{"type":"integer"}},"required":["title"],
      "anyOf":[{"type":"string"},{"type":"null"}],"enum":["a","b"],"nested":[[{"title":"kept"}]]})"));
  EXPECT_EQ(in["title"], "T");  // the input is not changed
  // References are refused, not dropped, whether they stand at the top, deep under properties and
  // items, or inside an anyOf list.
  for (const char* bad : {R"({"$ref":"#/x"})", R"({"properties":{"a":{"items":{"$defs":{}}}}})", R"({"anyOf":[{"$ref":"x"}]})"}) {
    // EXPECT_THROW would check only the type, so the exception is caught by hand to look at its
    // kind and message. ADD_FAILURE is reached only when nothing was thrown.
    try {
      SanitizeGeminiSchema(J(bad));
      ADD_FAILURE() << bad;
    } catch (const WireError& e) {
      EXPECT_EQ(e.kind(), WireError::Kind::kValue);
      EXPECT_NE(std::string(e.what()).find("$ref/$defs"), std::string::npos);
    }
  }
}

TEST(GeminiFunctionResponse, Payloads) {
  // Text content is tried as JSON first. An object is passed through as the response itself, while
  // other values and text that does not parse are wrapped under result, so the payload is an
  // object in each case.
  const std::pair<Json, Json> cases[] = {
      {Json("{\"a\": 1}"), J(R"({"a":1})")},
      {Json("42"), J(R"({"result":42})")},
      {Json("not json"), J(R"({"result":"not json"})")},
      {Json("[1, 2]"), J(R"({"result":[1,2]})")},
      {Json("null"), J(R"({"result":null})")},
      {Json(""), J(R"({"result":""})")},
      {Json(nullptr), J(R"({"result":null})")},
  };
  for (const auto& [content, expected] : cases) EXPECT_EQ(GeminiFunctionResponse(content), expected) << content;
}

// Runs the body through fresh decoders at several chunk sizes and expects the same pieces each
// time. The byte-by-byte run comes first and supplies the reference, the return value and the
// malformed list. The body must not be empty, or the loop never runs and malformed is left
// untouched.
std::vector<std::string> Decode(VendorStreamFormat format, const std::string& body, std::vector<std::string>* malformed) {
  std::vector<std::string> pieces;
  // Chunk sizes go 1, 8, 15 and so on, so the cuts fall inside field names, escapes and CRLF pairs
  // at varying places.
  for (size_t step = 1; step <= body.size(); step += 7) {
    VendorStreamDecoder d(format);
    ChatStreamOutput out;
    // substr shortens the last chunk by itself when fewer than step bytes remain.
    for (size_t i = 0; i < body.size(); i += step) d.Feed(std::string_view(body).substr(i, step), out);
    d.Finish(out);
    if (step == 1) {
      pieces = out.pieces;
      *malformed = out.malformed;
    } else {
      EXPECT_EQ(out.pieces, pieces) << step;
    }
  }
  return pieces;
}

TEST(VendorStream, AnthropicEvents) {
  // The type inside the JSON decides, since most of these events have no event line. Data lines
  // are decoded one by one even without a blank line between them, and the space after the colon
  // is optional.
  const std::string body =
      "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{}}\n\n"
      ": comment\n"
      "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"Hel\"}}\n\n"
      "data:{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"lo\"}}\r\n\r\n"
      "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":\"{}\"}}\n"
      "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"\"}}\n"
      "data: {\"type\":\"content_block_delta\",\"delta\":null}\n"
      "data: {broken\n"
      "data:\n"
      "data: [DONE]\n"
      "data: {\"type\":\"message_stop\"}\n";
  std::vector<std::string> malformed;
  // Other delta types, an empty text and a null delta give no piece. The extra parentheses keep
  // the commas of the brace list from splitting the macro's arguments.
  EXPECT_EQ(Decode(VendorStreamFormat::kAnthropic, body, &malformed), (std::vector<std::string>{"Hel", "lo"}));
  // Text that is not JSON is collected and decoding goes on, so both entries appear in order. The
  // bare data line between them is not counted as malformed.
  EXPECT_EQ(malformed, (std::vector<std::string>{"{broken", "[DONE]"}));
}

TEST(VendorStream, GeminiEvents) {
  auto event = [](const std::string& parts) {
    return "data: {\"candidates\":[{\"content\":{\"role\":\"model\",\"parts\":" + parts + "}}]}\r\n\r\n";
  };
  const std::string body = event(R"([{"text":"Hel"}])") + event(R"([{"functionCall":{"name":"f"}}])") +
                           event(R"([{"thought":true,"text":"t"},{"text":"lo "}])") + "id: 3\nretry: 10\n" +
                           event(R"([{"text":""}])") + "data:" + event(R"([{"text":"\u00e9"}])").substr(5);
  std::vector<std::string> malformed;
  // The raw string leaves the escape to the JSON reader, which turns it into the two UTF-8 bytes
  // C3 A9. The thought is skipped in favour of the next part in its event, and the trailing space
  // of "lo " is kept.
  EXPECT_EQ(Decode(VendorStreamFormat::kGemini, body, &malformed), (std::vector<std::string>{"Hel", "lo ", "\xC3\xA9"}));
  EXPECT_TRUE(malformed.empty());
}

TEST(VendorStream, WrongShapesAndBadBytesAreErrors) {
  for (auto format : {VendorStreamFormat::kAnthropic, VendorStreamFormat::kGemini}) {
    VendorStreamDecoder d(format);
    ChatStreamOutput out;
    // An array is valid JSON, so it is not listed as malformed but raised as a wrong shape.
    EXPECT_THROW(d.Feed("data: [1, 2]\n", out), WireError);
    VendorStreamDecoder u(format);
    try {
      // The offset counts from the first byte fed, prefix included: "data: " takes 0 to 5, the
      // quote is 6, the letter 7 and the bad byte 8.
      u.Feed("data: \"a\xFF\"\n", out);
      ADD_FAILURE();
    } catch (const ChatStreamError& e) {
      EXPECT_EQ(e.kind(), ChatStreamError::Kind::kUnicode);
      EXPECT_EQ(e.offset(), 8u);
    }
  }
}

}  // namespace
}  // namespace qo::llm

namespace qo::llm {
namespace {

// The one-pass reader and the tree reader agree on every payload the one-pass reader settles.
TEST(EventScan, AgreesWithTheTreeReader) {
  // The harder cases are those where reading members as they arrive could differ from seeing the
  // whole object: type after delta, type given twice, or a key spelled with an escape. Wrong types
  // are included so that errors are compared too.
  const char* anthropic[] = {
      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hel"}})",
      R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"caf\u00e9 \ud83d\ude00 \"q\" \\ \/ \n"}})",
      R"({"type":"content_block_delta","delta":{"type":"text_delta","text":""}})",
      R"({"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{\"a\""}})",
      R"({"type":"content_block_delta","delta":null})",
      R"({"type":"message_start","message":{"id":"m","content":[],"usage":{"input_tokens":1}}})",
      R"({"type":"content_block_delta","delta":{"text":"no type"}})",
      R"({"type":"ping"})",
      R"({"type":5,"delta":{"type":"text_delta","text":"x"}})",
      R"({"delta":{"type":"text_delta","text":"x"},"type":"content_block_delta"})",
      R"({"type":"content_block_delta","delta":{"type":"text_delta","text":7}})",
      R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"a"},"type":"ping"})",
      R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"\ud800"}})",
      R"({"ty\u0070e":"content_block_delta","delta":{"type":"text_delta","text":"x"}})",
      R"({"type":"content_block_delta","delta":[1]})",
      R"({"type":"content_block_delta","delta":{"type":"text_delta","text":null}})",
      R"(  {"type" : "content_block_delta" , "delta" : { "type" : "text_delta" , "text" : "sp" } }  )",
  };
  // In the third payload the text comes before the flag that makes its part a thought, so a
  // one-pass reader cannot commit to a text until that part has ended.
  const char* gemini[] = {
      R"({"candidates":[{"content":{"role":"model","parts":[{"text":"tok"}]},"index":0}],"usageMetadata":{"totalTokenCount":8}})",
      R"({"candidates":[{"content":{"parts":[{"thought":true,"text":"t"},{"text":"A"},{"text":"B"}]}}]})",
      R"({"candidates":[{"content":{"parts":[{"text":"x","thought":true},{"functionCall":{"name":"f"}},{"text":"B"}]}}]})",
      R"({"candidates":[{"content":{"parts":[{"thought":false,"text":"\u00e9\t"}]}}]})",
      R"({"candidates":[{"content":{"parts":[{"thought":null}]}}]})",
      R"({"candidates":[{"content":{"parts":[]}},{"content":{"parts":[{"text":"second"}]}}]})",
      R"({"candidates":[],"promptFeedback":{"blockReason":"SAFETY"}})",
      R"({"candidates":null})",
      R"({"usageMetadata":{"promptTokenCount":1}})",
      R"({"candidates":[{"finishReason":"STOP"}]})",
      R"({"candidates":[{"content":{"parts":[{"text":5}]}}]})",
      R"({"candidates":[{"content":{"parts":[{"thought":1,"text":"x"}]}}]})",
      R"({"candidates":[{"content":{"parts":[{"text":"a","text":"b"}]}}]})",
      R"({"candidates":[{"content":{"parts":[{"thought":[],"text":"x"}]}}]})",
      R"({"candidates":[{"content":{"parts":[{"text":{"a":1}}]}}]})",
      R"({"candidates":{"a":1}})",
      R"([1,2])",
  };
  // Throws are turned into flags so that a payload both readers refuse counts as agreement. Only
  // WireError is caught; another exception type would fail the test.
  auto check = [](VendorStreamFormat format, const char* payload) {
    ChatStreamOutput fast, tree;
    bool fast_ok = false, tree_ok = false, fast_threw = false, tree_threw = false;
    try {
      fast_ok = DecodeVendorEvent(format, payload, fast);
    } catch (const WireError&) {
      fast_threw = true;
    }
    try {
      tree_ok = DecodeVendorEventTree(format, payload, tree);
    } catch (const WireError&) {
      tree_threw = true;
    }
    EXPECT_EQ(fast_ok, tree_ok) << payload;
    EXPECT_EQ(fast_threw, tree_threw) << payload;
    EXPECT_EQ(fast.pieces, tree.pieces) << payload;
  };
  for (const char* p : anthropic) check(VendorStreamFormat::kAnthropic, p);
  for (const char* p : gemini) check(VendorStreamFormat::kGemini, p);
  // Each text breaks the JSON grammar in one way, such as a trailing comma, a leading zero, a raw
  // tab in a string or text after the value. The scanner and the tree reader must both refuse it
  // without throwing.
  for (const char* bad : {"{", "{\"a\":}", "{\"a\":1,}", "[1 2]", "{\"a\":01}", "{\"a\":\"\t\"}", "{\"a\":NaN}", "{} x",
                          "{\"a\":\"\\x\"}", "{\"a\":1.}", "{\"a\":-}", "{\"a\":tru}", "\"unterminated"}) {
    std::string text;
    EXPECT_EQ(ScanVendorEvent(VendorStreamFormat::kGemini, bad, text), EventScan::kNotJson) << bad;
    ChatStreamOutput out;
    EXPECT_FALSE(DecodeVendorEventTree(VendorStreamFormat::kGemini, bad, out)) << bad;
  }
  // Two hundred nested arrays are well-formed, so the scanner must not call them broken. It
  // answers kUnusual, which is distinct from kNotJson.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  std::string text;
  EXPECT_EQ(ScanVendorEvent(VendorStreamFormat::kGemini, deep, text), EventScan::kUnusual);
}

TEST(VendorWire, DeepNestingIsRefusedByTheReaders) {
  // A deep value followed by more members overflowed the stack while the parser built it. A tool
  // result nesting so deep is text; an event, the reader's refusal.
  std::string deep = "{\"a\": ";
  for (int i = 0; i < 100000; ++i) deep += '[';
  for (int i = 0; i < 100000; ++i) deep += ']';
  deep += ", \"b\": 1}";
  // The expected value is an object with the single member result, holding the original text
  // unchanged.
  EXPECT_EQ(GeminiFunctionResponse(Json(deep)), Json({{"result", deep}}));
  ChatStreamOutput out;
  try {
    DecodeVendorEventTree(VendorStreamFormat::kAnthropic, deep, out);
    ADD_FAILURE() << "no error";
  } catch (const ChatStreamError& e) {
    EXPECT_EQ(e.kind(), ChatStreamError::Kind::kTooDeep);
    // The object is level 1 and its opening text fills chars 0 to 5, so the first array is level 2
    // at char 6. Level 1001 is 999 further on, at char 1005, which is column 1006 counted from
    // one.
    EXPECT_EQ(std::string(e.what()), "JSON nested too deeply: arrays and objects nest at most 1000 levels, and level "
                                     "1001 opens at line 1 column 1006 (char 1005)");
  }
}

}  // namespace
}  // namespace qo::llm
