/*
 * Checks the decoder that turns a streamed chat response into pieces of text. ChatStreamDecoder
 * takes bytes through Feed, cut anywhere, and handles complete lines; Finish handles a last line
 * without a newline. DecodeChatChunk reads a single JSON payload and is also tested directly. Both
 * append to a ChatStreamOutput, so results add up over calls. Broken JSON is reported and passed
 * over, while valid JSON of the wrong shape, invalid UTF-8 and excessive nesting throw
 * ChatStreamError.
 */
#include "lib/llm/chat_stream.hpp"

#include <gtest/gtest.h>

namespace qo::llm {
namespace {

// Wraps a delta, given as JSON text, in one server-sent event; the blank line at the end closes
// the event.
std::string Chunk(const std::string& delta) {
  return "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":" + delta + ",\"finish_reason\":null}]}\n\n";
}

TEST(ChatStreamDecoder, PiecesForEveryChunking) {
  const std::string body = ": ping\n\nevent: x\n" + Chunk(R"({"role":"assistant"})") + Chunk(R"({"content":"Hel"})") +
                           "data: {not json\n" + Chunk(R"({"content":""})") + Chunk(R"({"content":null})") +
                           Chunk(R"({"content":"lo \u00e9\ud83d\ude00"})") + "DATA: {\"choices\":[]}\n" +
                           "data: [DONE]\n" + Chunk(R"({"content":"after"})");
  // Sizes 1 to 40 are all tried, then every 17th, so cuts fall inside prefixes, escapes and line
  // ends without testing every length.
  for (size_t piece = 1; piece <= body.size(); piece += (piece < 40 ? 1 : 17)) {
    ChatStreamDecoder d;
    ChatStreamOutput out;
    bool done = false;
    // Feed returns true once it has read the [DONE] line, and feeding stops there. The text
    // "after" must not show up, even when some of its bytes came in the same call.
    for (size_t i = 0; i < body.size() && !done; i += piece) done = d.Feed(std::string_view(body).substr(i, piece), out);
    d.Finish(out);
    EXPECT_TRUE(done);
    EXPECT_EQ(out.pieces, (std::vector<std::string>{"Hel", "lo \xC3\xA9\xF0\x9F\x98\x80"})) << piece;
    EXPECT_EQ(out.malformed, (std::vector<std::string>{"{not json"}));
  }
}

TEST(ChatStreamDecoder, BodyWithoutDoneEndsAfterLastPiece) {
  ChatStreamDecoder d;
  ChatStreamOutput out;
  EXPECT_FALSE(d.Feed("data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}", out));
  EXPECT_TRUE(out.pieces.empty());  // the line is not complete yet
  // Finish treats the held text as a complete line, so a body that ends without a newline loses
  // nothing.
  d.Finish(out);
  EXPECT_EQ(out.pieces, (std::vector<std::string>{"a"}));
}

TEST(ChatStreamDecoder, WrongShapesEndTheStream) {
  struct Case {
    const char* payload;
    ChatStreamError::Kind kind;
  };
  const Case cases[] = {
      {"[1]", ChatStreamError::Kind::kType},
      {"{\"choices\": null}", ChatStreamError::Kind::kType},
      {"{\"choices\": [3]}", ChatStreamError::Kind::kType},
      {"{\"choices\": [{\"delta\": null}]}", ChatStreamError::Kind::kType},
  };
  for (const auto& c : cases) {
    ChatStreamDecoder d;
    ChatStreamOutput out;
    try {
      d.Feed(std::string("data: ") + c.payload + "\n", out);
      // Reached only if Feed did not throw.
      ADD_FAILURE() << "no error for " << c.payload;
    } catch (const ChatStreamError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.payload;
    }
  }
  ChatStreamOutput out;
  // A missing key is accepted where a wrong type is not: without choices or delta the payload is
  // valid and simply has no text.
  EXPECT_TRUE(DecodeChatChunk("{}", out));
  EXPECT_TRUE(DecodeChatChunk("{\"choices\": [{}]}", out));
  EXPECT_TRUE(out.pieces.empty());
}

TEST(ChatStreamDecoder, EmptyChoicesChunkIsReadForItsUsage) {
  ChatStreamDecoder d;
  ChatStreamOutput out;
  d.Feed("data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n"
         "data: {\"choices\": [], \"prompt_filter_results\": [{\"prompt_index\": 0}]}\n"
         "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n",
         out);
  EXPECT_EQ(out.pieces, (std::vector<std::string>{"a", "b"}));
  // An empty choices list is no error, and without a usage object it leaves usage unset.
  EXPECT_FALSE(out.usage.has_value());
  d.Feed("data: {\"id\": \"x\", \"choices\": [], \"usage\": {\"prompt_tokens\": 7, \"completion_tokens\": 2, "
         "\"total_tokens\": 9}}\n",
         out);
  ASSERT_TRUE(out.usage.has_value());
  EXPECT_EQ(out.usage->prompt_tokens, 7);
  EXPECT_EQ(out.usage->completion_tokens, 2);
  EXPECT_EQ(out.usage->total_tokens, 9);
  EXPECT_EQ(out.pieces.size(), 2u);
}

TEST(ChatStreamDecoder, InvalidUtf8LineIsAnError) {
  ChatStreamDecoder d;
  ChatStreamOutput out;
  try {
    d.Feed("data: \"ab\xFF\"\n", out);
    FAIL();
  } catch (const ChatStreamError& e) {
    EXPECT_EQ(e.kind(), ChatStreamError::Kind::kUnicode);
    // The offset counts from the start of the line: "data: " fills bytes 0 to 5, the quote is 6, a
    // and b are 7 and 8, so the bad byte is 9.
    EXPECT_EQ(e.offset(), 9u);
  }
}

TEST(ChatStreamDecoder, NonTextContentIsRendered) {
  ChatStreamOutput out;
  DecodeChatChunk(R"({"choices":[{"delta":{"content":5}}]})", out);
  DecodeChatChunk(R"({"choices":[{"delta":{"content":0}}]})", out);
  DecodeChatChunk(R"({"choices":[{"delta":{"content":true}}]})", out);
  DecodeChatChunk(R"({"choices":[{"delta":{"content":1.5}}]})", out);
  // Values are written as Python's str would write them, hence "True". The 0 gives no piece
  // because it is false in Python, like null and the empty string.
  EXPECT_EQ(out.pieces, (std::vector<std::string>{"5", "True", "1.5"}));
}

}  // namespace
}  // namespace qo::llm

namespace qo::llm {
namespace {

// The one-pass scanner and the tree-building reader must agree on every payload.
TEST(DecodeChatChunk, SyntaxAndContentTable) {
  struct Case {
    const char* payload;
    bool json;             // Python's json.loads accepts it
    const char* piece;     // the text produced, or nullptr for none
  };
  // Text is produced only if the whole payload is valid: in the case ending in "extra" the content
  // comes first, yet no piece is allowed. With duplicate keys the last one wins, so a later
  // choices without content hides the earlier "old". Only the first choice is read, which is why
  // the 5 after it does no harm. NaN and the infinities pass because Python accepts them, and a
  // lone surrogate is encoded as three bytes.
  const Case cases[] = {
      {R"({"choices":[{"delta":{"content":"a\"b\\c\/d\n\t\u00e9\ud83d\ude00"}}]})", true, "a\"b\\c/d\n\t\xC3\xA9\xF0\x9F\x98\x80"},
      {R"( {"choices" : [ {"delta" : {"content" : "x"} } , 5 ] } )", true, "x"},
      {R"({"choices":[{"delta":{"content":"x"}}]} extra)", false, nullptr},
      {R"({"choices":[{"delta":{"content":"x"}}],})", false, nullptr},
      {R"({"choices":[{"delta":{"content":"x"}}]})" "\n", true, "x"},
      {R"({"a": 01})", false, nullptr},
      {R"({"a": 1.})", false, nullptr},
      {R"({"a": -})", false, nullptr},
      {R"({"a": 1e5, "b": -0.5E-3, "c": NaN, "d": -Infinity, "e": Infinity})", true, nullptr},
      {R"({"a": tru})", false, nullptr},
      {R"({"a": "\x"})", false, nullptr},
      {"{\"a\": \"tab\there\"}", false, nullptr},
      {R"({"a": "\u12"})", false, nullptr},
      {R"({'a': 1})", false, nullptr},
      {R"({"choices":[{"delta":{"content":"old"}}],"choices":[{"delta":{}}]})", true, nullptr},
      {R"({"choices":[{"delta":{"content":"old"},"delta":{"content":"new"}}]})", true, "new"},
      {R"({"choices":[{"delta":{"content":""}}]})", true, nullptr},
      {R"({"choices":[{"delta":{"content":null}}]})", true, nullptr},
      {R"({"choices":[{"delta":{"role":"assistant"}}]})", true, nullptr},
      {R"({"choices":[{"index":0}]})", true, nullptr},
      {R"({"choices":[{"delta":{"content":"\ud800"}}]})", true, "\xED\xA0\x80"},
      {"", false, nullptr},
      {"   ", false, nullptr},
  };
  for (const auto& c : cases) {
    ChatStreamOutput out;
    bool json = false;
    try {
      json = DecodeChatChunk(c.payload, out);
    } catch (const ChatStreamError&) {
      ADD_FAILURE() << "unexpected shape error for " << c.payload;
      // A thrown error leaves no result to compare, so the remaining checks are skipped for this
      // case.
      continue;
    }
    EXPECT_EQ(json, c.json) << c.payload;
    if (c.piece == nullptr) {
      EXPECT_TRUE(out.pieces.empty()) << c.payload;
    } else {
      ASSERT_EQ(out.pieces.size(), 1u) << c.payload;
      EXPECT_EQ(out.pieces[0], c.piece) << c.payload;
    }
  }
}

// The JSON reader's limit holds for chunks: one at it is read, one past it refused where the level
// too many opens, without a crash.
TEST(DecodeChatChunk, DeepNestingIsReadToTheReadersLimitAndRefusedPastIt) {
  const std::string head = R"({"choices": [{"delta": {"content": "x"}}], "a": )";
  ChatStreamOutput out;
  // The outer object is level 1, so 999 open brackets reach level 1000 exactly; the arrays in
  // choices are already closed and do not count.
  EXPECT_TRUE(DecodeChatChunk(head + std::string(999, '[') + std::string(999, ']') + "}", out));
  EXPECT_EQ(out.pieces, std::vector<std::string>{"x"});
  try {
    DecodeChatChunk(head + std::string(5000, '[') + std::string(5000, ']') + "}", out);
    ADD_FAILURE() << "no error";
  } catch (const ChatStreamError& e) {
    EXPECT_EQ(e.kind(), ChatStreamError::Kind::kTooDeep);
    // Bracket number n opens level n + 1, so level 1001 belongs to bracket 1000, which stands 999
    // characters after the head. The message counts characters from 0 and columns from 1.
    const std::size_t at = head.size() + 999;
    EXPECT_EQ(std::string(e.what()), "JSON nested too deeply: arrays and objects nest at most 1000 levels, and level "
                                     "1001 opens at line 1 column " + std::to_string(at + 1) + " (char " +
                                     std::to_string(at) + ")");
  }
}

}  // namespace
}  // namespace qo::llm
