// The reading of a vendor's chat answer (Anthropic Messages, Gemini generateContent) into neutral
// values, written once over any tree of JSON values. An access type says how to look at the tree:
// lib/llm reads qo::Json with JsonAccess (vendor_wire.hpp), the adapters read the Python values of
// a reply as they came from the JSON reader, so every form of an answer is read by the same rules.
//
// Answers are read the way a dynamic reader would read them: members that are missing take their
// defaults, but a member of the wrong JSON type (a body that is not an object, a null "content" of a
// Gemini candidate, a token count that is not a number) is a WireError naming what was wrong.
// Texts are "converted to a string" as Python's str() would convert the JSON value.
//
// An access type A gives:
//   Value                       a value of the tree, a cheap handle valid while the tree lives
//   Text                        a text being built (answer text, a call's id and name)
//   Copy                        a value kept beyond the tree (a call's arguments and signature)
//   JsonKind Kind(Value)        and std::string TypeWord(Value): "null", "a list", "an object", ...
//   std::optional<Value> Member(Value object, const char* key)       REQUIRES: Kind is kObject
//   std::size_t Size(Value array), Value At(Value array, std::size_t)  REQUIRES: Kind is kArray
//   bool Equals(Value string, std::string_view text)                  REQUIRES: Kind is kString
//   bool Truthy(Value)                          Python's truth value of the JSON value
//   void AppendStr(Text&, Value)                str(value) appended
//   void AppendText(Text&, std::string_view)    UTF-8 text appended
//   std::int64_t Int(Value, std::string_view what)  int(value), a WireError naming `what` otherwise
//   Copy NewObject(), Copy CopyObject(Value), Copy Keep(Value)
//
// Concurrency: pure functions of the tree; they run on the thread that may read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"

namespace qo::llm {

class WireError : public qo::Error {
 public:
  enum class Kind {
    kType,   // a value of the wrong JSON type
    kValue,  // a value of the right type that cannot be used (a count that is not a whole number, a schema with $ref)
  };
  WireError(Kind kind, const std::string& message) : qo::Error(qo::ErrorKind::kCorruption, message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

enum class JsonKind { kNull, kBoolean, kNumber, kString, kArray, kObject, kOther };

namespace wire {

// "<what> must be <expected>, got <got>" (kType).
[[noreturn]] void TypeFail(std::string_view what, std::string_view expected, std::string_view got);

// int() of the values a reader meets, with the errors that name `what`: an integer past 64 bits
// (`digits` its text), a float (`shown` its str()), a text spelling a whole number.
[[noreturn]] void IntTooLarge(std::string_view what, std::string_view digits);
std::int64_t IntOfFloat(double value, std::string_view what, std::string_view shown);
std::int64_t IntOfText(std::string_view text, std::string_view what);

template <class A>
typename A::Value RequireObject(typename A::Value v, std::string_view what) {
  if (A::Kind(v) != JsonKind::kObject) TypeFail(what, "a JSON object", A::TypeWord(v));
  return v;
}

template <class A>
typename A::Value RequireArray(typename A::Value v, std::string_view what) {
  if (A::Kind(v) != JsonKind::kArray) TypeFail(what, "a JSON array", A::TypeWord(v));
  return v;
}

template <class A>
bool IsString(const std::optional<typename A::Value>& v, std::string_view text) {
  return v && A::Kind(*v) == JsonKind::kString && A::Equals(*v, text);
}

// A copy of an arguments/input member: {} when missing, null or empty.
template <class A>
typename A::Copy ArgumentsOf(const std::optional<typename A::Value>& v, std::string_view what) {
  if (!v || !A::Truthy(*v)) return A::NewObject();
  return A::CopyObject(RequireObject<A>(*v, what));
}

template <class A>
std::int64_t CountOr0(typename A::Value usage, const char* key, std::string_view what) {
  std::optional<typename A::Value> v = A::Member(usage, key);
  return v ? A::Int(*v, what) : 0;
}

}  // namespace wire

template <class A>
struct BasicWireToolCall {
  typename A::Text id;
  typename A::Text name;
  typename A::Copy arguments = A::NewObject();
  typename A::Copy thought_signature{};  // empty (JSON null) when the call carries none
};

// The neutral reading of a chat answer.
template <class A>
struct BasicWireReply {
  typename A::Text text;  // empty when the answer holds no text
  std::vector<BasicWireToolCall<A>> tool_calls;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t total_tokens = 0;
  // The vendor sends no total: it is the sum of the two counts, which total_tokens holds saturated
  // at the int64 bounds (a caller with wider integers adds them itself).
  bool total_is_sum = false;
  std::string finish_reason;
};

// Anthropic Messages answers. Finish reasons: "end_turn"/"stop_sequence" -> "stop", "max_tokens"
// -> "length", "tool_use" -> "tool_calls", "refusal" -> "content_filter", anything else "unknown";
// "stop" with tool calls becomes "tool_calls". Throws WireError.
template <class A>
BasicWireReply<A> ReadAnthropicReplyOf(typename A::Value body) {
  using V = typename A::Value;
  wire::RequireObject<A>(body, "Anthropic response body");
  BasicWireReply<A> reply;
  std::optional<V> content = A::Member(body, "content");
  if (content && A::Kind(*content) != JsonKind::kNull) {
    wire::RequireArray<A>(*content, "Anthropic response 'content'");
    const std::size_t n = A::Size(*content);
    for (std::size_t i = 0; i < n; ++i) {
      const V block = wire::RequireObject<A>(A::At(*content, i), "Anthropic content block");
      std::optional<V> type = A::Member(block, "type");
      if (!type || A::Kind(*type) != JsonKind::kString) continue;
      if (A::Equals(*type, "text")) {
        if (std::optional<V> text = A::Member(block, "text")) A::AppendStr(reply.text, *text);
      } else if (A::Equals(*type, "tool_use")) {
        BasicWireToolCall<A> call;
        if (std::optional<V> id = A::Member(block, "id")) A::AppendStr(call.id, *id);
        if (std::optional<V> name = A::Member(block, "name")) A::AppendStr(call.name, *name);
        call.arguments = wire::ArgumentsOf<A>(A::Member(block, "input"), "Anthropic tool_use 'input'");
        reply.tool_calls.push_back(std::move(call));
      }
    }
  }
  reply.finish_reason = "unknown";
  std::optional<V> stop = A::Member(body, "stop_reason");
  if (wire::IsString<A>(stop, "end_turn") || wire::IsString<A>(stop, "stop_sequence")) {
    reply.finish_reason = "stop";
  } else if (wire::IsString<A>(stop, "max_tokens")) {
    reply.finish_reason = "length";
  } else if (wire::IsString<A>(stop, "tool_use")) {
    reply.finish_reason = "tool_calls";
  } else if (wire::IsString<A>(stop, "refusal")) {
    reply.finish_reason = "content_filter";
  }
  std::optional<V> usage = A::Member(body, "usage");
  if (usage && A::Kind(*usage) != JsonKind::kNull) {
    wire::RequireObject<A>(*usage, "Anthropic response 'usage'");
    reply.input_tokens = wire::CountOr0<A>(*usage, "input_tokens", "usage 'input_tokens'");
    reply.output_tokens = wire::CountOr0<A>(*usage, "output_tokens", "usage 'output_tokens'");
  }
  reply.total_is_sum = true;
  if (__builtin_add_overflow(reply.input_tokens, reply.output_tokens, &reply.total_tokens)) {
    reply.total_tokens = reply.input_tokens < 0 ? std::numeric_limits<std::int64_t>::min()
                                                : std::numeric_limits<std::int64_t>::max();
  }
  if (!reply.tool_calls.empty() && reply.finish_reason == "stop") reply.finish_reason = "tool_calls";
  return reply;
}

// The concatenated text blocks only.
template <class A>
typename A::Text ReadAnthropicTextOf(typename A::Value body) {
  using V = typename A::Value;
  wire::RequireObject<A>(body, "Anthropic response body");
  typename A::Text text;
  std::optional<V> content = A::Member(body, "content");
  if (!content || A::Kind(*content) == JsonKind::kNull) return text;
  wire::RequireArray<A>(*content, "Anthropic response 'content'");
  const std::size_t n = A::Size(*content);
  for (std::size_t i = 0; i < n; ++i) {
    const V block = wire::RequireObject<A>(A::At(*content, i), "Anthropic content block");
    if (!wire::IsString<A>(A::Member(block, "type"), "text")) continue;
    if (std::optional<V> part = A::Member(block, "text")) A::AppendStr(text, *part);
  }
  return text;
}

namespace wire {

// The first candidate of a Gemini answer, or nullopt when there is none.
template <class A>
std::optional<typename A::Value> FirstCandidate(typename A::Value body) {
  RequireObject<A>(body, "Gemini response body");
  std::optional<typename A::Value> candidates = A::Member(body, "candidates");
  if (!candidates || !A::Truthy(*candidates)) return std::nullopt;
  RequireArray<A>(*candidates, "Gemini response 'candidates'");
  return RequireObject<A>(A::At(*candidates, 0), "Gemini candidate");
}

// The parts of a candidate, or nullopt for none.
template <class A>
std::optional<typename A::Value> PartsOf(typename A::Value candidate) {
  std::optional<typename A::Value> content = A::Member(candidate, "content");
  if (!content) return std::nullopt;
  RequireObject<A>(*content, "Gemini candidate 'content'");
  std::optional<typename A::Value> parts = A::Member(*content, "parts");
  if (!parts) return std::nullopt;
  return RequireArray<A>(*parts, "Gemini content 'parts'");
}

template <class A>
std::string GeminiFinish(const std::optional<typename A::Value>& reason) {
  if (!reason) return "stop";  // a missing reason reads as "STOP"
  if (A::Kind(*reason) != JsonKind::kString) return "unknown";
  const typename A::Value r = *reason;
  if (A::Equals(r, "STOP")) return "stop";
  if (A::Equals(r, "MAX_TOKENS")) return "length";
  if (A::Equals(r, "SAFETY")) return "safety";
  if (A::Equals(r, "RECITATION") || A::Equals(r, "BLOCKLIST") || A::Equals(r, "PROHIBITED_CONTENT") || A::Equals(r, "SPII")) {
    return "content_filter";
  }
  if (A::Equals(r, "MALFORMED_FUNCTION_CALL")) return "error";
  return "unknown";
}

}  // namespace wire

// Gemini generateContent answers (also one stream event). Only the first candidate is read; thought
// parts are skipped; a part with "functionCall" is a tool call with the id "call_<position>".
// Throws WireError.
template <class A>
BasicWireReply<A> ReadGeminiReplyOf(typename A::Value body) {
  using V = typename A::Value;
  BasicWireReply<A> reply;
  std::optional<V> candidate = wire::FirstCandidate<A>(body);
  if (candidate) {
    reply.finish_reason = wire::GeminiFinish<A>(A::Member(*candidate, "finishReason"));
    if (std::optional<V> parts = wire::PartsOf<A>(*candidate)) {
      const std::size_t n = A::Size(*parts);
      for (std::size_t i = 0; i < n; ++i) {
        const V part = wire::RequireObject<A>(A::At(*parts, i), "Gemini part");
        std::optional<V> thought = A::Member(part, "thought");
        if (thought && A::Truthy(*thought)) continue;
        if (std::optional<V> fc = A::Member(part, "functionCall")) {
          const V call_obj = wire::RequireObject<A>(*fc, "Gemini 'functionCall'");
          BasicWireToolCall<A> call;
          A::AppendText(call.id, "call_" + std::to_string(i));
          if (std::optional<V> name = A::Member(call_obj, "name")) A::AppendStr(call.name, *name);
          call.arguments = wire::ArgumentsOf<A>(A::Member(call_obj, "args"), "Gemini functionCall 'args'");
          std::optional<V> signature = A::Member(part, "thoughtSignature");
          if (signature && A::Truthy(*signature)) call.thought_signature = A::Keep(*signature);
          reply.tool_calls.push_back(std::move(call));
        } else if (std::optional<V> text = A::Member(part, "text")) {
          A::AppendStr(reply.text, *text);
        }
      }
    }
  } else {
    std::optional<V> feedback = A::Member(body, "promptFeedback");
    reply.finish_reason = "unknown";
    if (feedback) {
      std::optional<V> blocked = A::Member(wire::RequireObject<A>(*feedback, "Gemini 'promptFeedback'"), "blockReason");
      if (blocked && A::Truthy(*blocked)) reply.finish_reason = "content_filter";
    }
  }
  if (std::optional<V> usage = A::Member(body, "usageMetadata")) {
    wire::RequireObject<A>(*usage, "Gemini 'usageMetadata'");
    reply.input_tokens = wire::CountOr0<A>(*usage, "promptTokenCount", "usageMetadata 'promptTokenCount'");
    reply.output_tokens = wire::CountOr0<A>(*usage, "candidatesTokenCount", "usageMetadata 'candidatesTokenCount'");
    reply.total_tokens = wire::CountOr0<A>(*usage, "totalTokenCount", "usageMetadata 'totalTokenCount'");
  }
  if (!reply.tool_calls.empty() && reply.finish_reason == "stop") reply.finish_reason = "tool_calls";
  return reply;
}

// The text of the first non-thought part of the first candidate, empty when there is none.
template <class A>
typename A::Text ReadGeminiTextOf(typename A::Value body) {
  using V = typename A::Value;
  typename A::Text text;
  std::optional<V> candidate = wire::FirstCandidate<A>(body);
  if (!candidate) return text;
  std::optional<V> parts = wire::PartsOf<A>(*candidate);
  if (!parts) return text;
  const std::size_t n = A::Size(*parts);
  for (std::size_t i = 0; i < n; ++i) {
    const V part = wire::RequireObject<A>(A::At(*parts, i), "Gemini part");
    std::optional<V> thought = A::Member(part, "thought");
    if (thought && A::Truthy(*thought)) continue;
    if (std::optional<V> part_text = A::Member(part, "text")) A::AppendStr(text, *part_text);
    return text;
  }
  return text;
}

}  // namespace qo::llm
