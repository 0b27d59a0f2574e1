// Wire formats of the Anthropic Messages API and the Gemini generateContent API: reading their
// answers and event streams into neutral values, and the parts of a Gemini request that are pure
// JSON work (cleaning a response schema, the payload of a function response). The answers are read
// by the rules of vendor_reply.hpp; here over qo::Json.
//
// Concurrency: pure functions and per-stream decoders used by one thread at a time (the worker
// thread that reads the body). No Python.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/json/json.hpp"
#include "lib/llm/chat_stream.hpp"
#include "lib/llm/vendor_reply.hpp"
#include "lib/sse/sse.hpp"

namespace qo::llm {

// The access of vendor_reply.hpp to a qo::Json tree.
struct JsonAccess {
  using Value = const Json*;
  using Text = std::string;
  using Copy = Json;

  static JsonKind Kind(Value v);
  static std::string TypeWord(Value v);
  static std::optional<Value> Member(Value object, const char* key) {
    auto it = object->find(key);
    if (it == object->end()) return std::nullopt;
    return &*it;
  }
  static std::size_t Size(Value array) { return array->size(); }
  static Value At(Value array, std::size_t i) { return &(*array)[i]; }
  static bool Equals(Value string, std::string_view text) { return string->get_ref<const std::string&>() == text; }
  static bool Truthy(Value v);
  static void AppendStr(Text& out, Value v);
  static void AppendText(Text& out, std::string_view text) { out += text; }
  static std::int64_t Int(Value v, std::string_view what);
  static Copy NewObject() { return Json::object(); }
  static Copy CopyObject(Value v) { return *v; }
  static Copy Keep(Value v) { return *v; }
};

using WireToolCall = BasicWireToolCall<JsonAccess>;
using WireReply = BasicWireReply<JsonAccess>;

// str(value) for a JSON value: strings as they are, null "None", booleans "True"/"False", numbers
// in Python's text form, arrays and objects as JSON text.
std::string PythonStr(const Json& value);

// int(value) for a JSON value: integers as they are, fractions truncated toward zero, booleans 0/1,
// text spelling a whole number parsed. Throws WireError naming `what` otherwise.
int64_t PythonInt(const Json& value, std::string_view what);

// Python's truth value of a JSON value (null, false, 0, "", [] and {} are false).
bool Truthy(const Json& value);

// Anthropic Messages answers. Finish reasons: "end_turn"/"stop_sequence" -> "stop", "max_tokens"
// -> "length", "tool_use" -> "tool_calls", "refusal" -> "content_filter", anything else "unknown";
// "stop" with tool calls becomes "tool_calls". Throws WireError.
WireReply ReadAnthropicReply(const Json& body);
// The concatenated text blocks only.
std::string ReadAnthropicText(const Json& body);

// Gemini generateContent answers (also one stream event). Only the first candidate is read; thought
// parts are skipped; a part with "functionCall" is a tool call with the id "call_<position>".
// Throws WireError.
WireReply ReadGeminiReply(const Json& body);
// The text of the first non-thought part of the first candidate, "" when there is none.
std::string ReadGeminiText(const Json& body);

// A copy of a JSON schema without the members Gemini refuses (default, additionalProperties, title,
// $schema), at every depth of objects and of objects directly inside arrays. Throws WireError
// (kValue) when any object met has "$ref" or "$defs".
Json SanitizeGeminiSchema(const Json& schema);

// The "response" object of a Gemini function response for a tool result given as text (or null):
// the JSON object the text holds, or {"result": value} for JSON that is not an object, or
// {"result": content} when the text is not JSON (an empty text included).
Json GeminiFunctionResponse(const Json& content);

enum class VendorStreamFormat {
  kAnthropic,  // "content_block_delta" events with a "text_delta"
  kGemini,     // partial generateContent answers, read by ReadGeminiText
};

// Decodes a vendor event stream into text pieces. Lines are read one by one; only "data:" lines
// count; a payload that is not JSON (the bare word [DONE] included) is reported in `malformed` and
// skipped; a payload that is JSON but not an object is a WireError; a line that is not UTF-8 is a
// ChatStreamError of kind kUnicode, a payload nesting deeper than the JSON reader takes one of kind
// kTooDeep. Empty texts are not delivered.
class VendorStreamDecoder {
 public:
  explicit VendorStreamDecoder(VendorStreamFormat format) : format_(format) {}

  void Feed(std::string_view bytes, ChatStreamOutput& out);
  void Finish(ChatStreamOutput& out);

  // Whether Feed(bytes) reads `long_line` bytes or more at once (sse::LineSplitter::FeedsLong).
  bool FeedsLong(std::string_view bytes, size_t long_line) const { return lines_.FeedsLong(bytes, long_line); }

 private:
  void Line(std::string_view line, ChatStreamOutput& out);

  VendorStreamFormat format_;
  sse::LineSplitter lines_;
};

// The text piece of one event payload appended to `out` when non-empty; false when the payload is
// not JSON. Throws WireError, and ChatStreamError (kTooDeep) for a payload nesting too deep. Events of the usual shapes are read in one pass without a tree
// (event_scan.hpp); the others by DecodeVendorEventTree.
bool DecodeVendorEvent(VendorStreamFormat format, std::string_view payload, ChatStreamOutput& out);

// The same, always through a JSON tree.
bool DecodeVendorEventTree(VendorStreamFormat format, std::string_view payload, ChatStreamOutput& out);

}  // namespace qo::llm
