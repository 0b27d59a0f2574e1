#include "lib/llm/vendor_wire.hpp"

#include "lib/llm/event_scan.hpp"
#include "lib/strings/ascii.hpp"
#include "lib/text/unicode.hpp"

#include <cmath>
#include <limits>

namespace qo::llm {
namespace {

const char* TypeWord(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "a list";
    case Json::value_t::object: return "an object";
    default: return "a number";
  }
}

[[noreturn]] void TypeFail(std::string_view what, std::string_view expected, const Json& got) {
  throw WireError(WireError::Kind::kType,
                  std::string(what) + " must be " + std::string(expected) + ", got " + TypeWord(got));
}

const Json& RequireObject(const Json& v, std::string_view what) {
  if (!v.is_object()) TypeFail(what, "a JSON object", v);
  return v;
}

const Json& RequireArray(const Json& v, std::string_view what) {
  if (!v.is_array()) TypeFail(what, "a JSON array", v);
  return v;
}

// obj.get(key, fallback) of a dynamic reader: the member when present (whatever its value).
const Json& Get(const Json& obj, const char* key, const Json& fallback) {
  auto it = obj.find(key);
  return it == obj.end() ? fallback : *it;
}

const Json& Null() {
  static const Json* v = new Json(nullptr);
  return *v;
}
const Json& EmptyObject() {
  static const Json* v = new Json(Json::object());
  return *v;
}
const Json& EmptyArray() {
  static const Json* v = new Json(Json::array());
  return *v;
}

// A copy of an arguments/input member: {} when missing, null or empty.
Json ArgumentsOf(const Json& value, std::string_view what) {
  if (!Truthy(value)) return Json::object();
  return RequireObject(value, what);
}

void AnthropicEvent(const Json& event, ChatStreamOutput& out) {
  RequireObject(event, "stream event");
  const Json& type = Get(event, "type", Null());
  if (!type.is_string() || type.get_ref<const std::string&>() != "content_block_delta") return;
  const Json& delta_raw = Get(event, "delta", Null());
  if (delta_raw.is_null()) return;
  const Json& delta = RequireObject(delta_raw, "stream event 'delta'");
  const Json& dtype = Get(delta, "type", Null());
  if (!dtype.is_string() || dtype.get_ref<const std::string&>() != "text_delta") return;
  const Json& text = Get(delta, "text", Null());
  if (Truthy(text)) out.pieces.push_back(PythonStr(text));
}

}  // namespace

std::string PythonStr(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return v.get<std::string>();
    case Json::value_t::null: return "None";
    case Json::value_t::boolean: return v.get<bool>() ? "True" : "False";
    case Json::value_t::number_float: {
      std::string s;
      const double d = v.get<double>();
      if (std::isnan(d)) return "nan";
      if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
      json::AppendPythonFloat(s, d);
      return s;
    }
    default: return json::Dumps(v);
  }
}

int64_t PythonInt(const Json& v, std::string_view what) {
  switch (v.type()) {
    case Json::value_t::boolean: return v.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer: return v.get<int64_t>();
    case Json::value_t::number_unsigned: {
      const uint64_t u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        throw WireError(WireError::Kind::kValue, std::string(what) + " is too large: " + v.dump());
      }
      return static_cast<int64_t>(u);
    }
    case Json::value_t::number_float: {
      const double d = v.get<double>();
      if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) {
        throw WireError(WireError::Kind::kValue, std::string(what) + " is not a usable whole number: " + PythonStr(v));
      }
      return static_cast<int64_t>(std::trunc(d));
    }
    case Json::value_t::string: {
      std::string_view s = text::StripSpace(v.get_ref<const std::string&>());
      std::string digits;
      size_t i = 0;
      bool negative = false;
      if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        i = 1;
      }
      bool ok = i < s.size();
      for (; i < s.size() && ok; ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
          digits.push_back(c);
        } else if (c == '_' && !digits.empty() && i + 1 < s.size() && s[i + 1] != '_') {
          continue;
        } else {
          ok = false;
        }
      }
      if (!ok || digits.empty() || digits.size() > 18) {
        throw WireError(WireError::Kind::kValue, std::string(what) + " is not a whole number: '" +
                                                     v.get_ref<const std::string&>() + "'");
      }
      const int64_t n = std::stoll(digits);
      return negative ? -n : n;
    }
    default:
      TypeFail(what, "a number", v);
  }
}

bool Truthy(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !v.empty();
    case Json::value_t::number_integer: return v.get<int64_t>() != 0;
    case Json::value_t::number_unsigned: return v.get<uint64_t>() != 0;
    case Json::value_t::number_float: return v.get<double>() != 0.0;
    default: return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Anthropic.

WireReply ReadAnthropicReply(const Json& body) {
  RequireObject(body, "Anthropic response body");
  WireReply reply;
  const Json& content = Get(body, "content", Null());
  if (!content.is_null()) {
    for (const Json& block : RequireArray(content, "Anthropic response 'content'")) {
      RequireObject(block, "Anthropic content block");
      const Json& type = Get(block, "type", Null());
      if (!type.is_string()) continue;
      const std::string& t = type.get_ref<const std::string&>();
      if (t == "text") {
        const Json& text = Get(block, "text", Null());
        if (block.contains("text")) reply.text += PythonStr(text);
      } else if (t == "tool_use") {
        WireToolCall call;
        if (block.contains("id")) call.id = PythonStr(block["id"]);
        if (block.contains("name")) call.name = PythonStr(block["name"]);
        call.arguments = ArgumentsOf(Get(block, "input", Null()), "Anthropic tool_use 'input'");
        reply.tool_calls.push_back(std::move(call));
      }
    }
  }
  reply.finish_reason = "unknown";
  const Json& stop = Get(body, "stop_reason", Null());
  if (stop.is_string()) {
    const std::string& s = stop.get_ref<const std::string&>();
    if (s == "end_turn" || s == "stop_sequence") reply.finish_reason = "stop";
    else if (s == "max_tokens") reply.finish_reason = "length";
    else if (s == "tool_use") reply.finish_reason = "tool_calls";
    else if (s == "refusal") reply.finish_reason = "content_filter";
  }
  const Json& usage_raw = Get(body, "usage", Null());
  const Json& usage = usage_raw.is_null() ? EmptyObject() : RequireObject(usage_raw, "Anthropic response 'usage'");
  static const Json* zero = new Json(0);
  reply.input_tokens = PythonInt(Get(usage, "input_tokens", *zero), "usage 'input_tokens'");
  reply.output_tokens = PythonInt(Get(usage, "output_tokens", *zero), "usage 'output_tokens'");
  reply.total_tokens = reply.input_tokens + reply.output_tokens;
  if (!reply.tool_calls.empty() && reply.finish_reason == "stop") reply.finish_reason = "tool_calls";
  return reply;
}

std::string ReadAnthropicText(const Json& body) {
  RequireObject(body, "Anthropic response body");
  std::string text;
  const Json& content = Get(body, "content", Null());
  if (content.is_null()) return text;
  for (const Json& block : RequireArray(content, "Anthropic response 'content'")) {
    RequireObject(block, "Anthropic content block");
    const Json& type = Get(block, "type", Null());
    if (type.is_string() && type.get_ref<const std::string&>() == "text" && block.contains("text")) {
      text += PythonStr(block["text"]);
    }
  }
  return text;
}

// ---------------------------------------------------------------------------------------------
// Gemini.

namespace {

// The parts of the first candidate, or null when there is no candidate.
const Json* FirstCandidate(const Json& body) {
  RequireObject(body, "Gemini response body");
  const Json& candidates = Get(body, "candidates", Null());
  if (!Truthy(candidates)) return nullptr;
  const Json& first = RequireArray(candidates, "Gemini response 'candidates'")[0];
  return &RequireObject(first, "Gemini candidate");
}

const Json& PartsOf(const Json& candidate) {
  const Json& content = RequireObject(Get(candidate, "content", EmptyObject()), "Gemini candidate 'content'");
  const Json& parts = RequireArray(Get(content, "parts", EmptyArray()), "Gemini content 'parts'");
  return parts;
}

std::string GeminiFinish(const Json& reason) {
  if (!reason.is_string()) return "unknown";
  const std::string& r = reason.get_ref<const std::string&>();
  if (r == "STOP") return "stop";
  if (r == "MAX_TOKENS") return "length";
  if (r == "SAFETY") return "safety";
  if (r == "RECITATION" || r == "BLOCKLIST" || r == "PROHIBITED_CONTENT" || r == "SPII") return "content_filter";
  if (r == "MALFORMED_FUNCTION_CALL") return "error";
  return "unknown";
}

}  // namespace

WireReply ReadGeminiReply(const Json& body) {
  WireReply reply;
  const Json* candidate = FirstCandidate(body);
  if (candidate != nullptr) {
    static const Json* stop = new Json("STOP");
    reply.finish_reason = GeminiFinish(Get(*candidate, "finishReason", *stop));
    const Json& parts = PartsOf(*candidate);
    for (size_t i = 0; i < parts.size(); ++i) {
      const Json& part = RequireObject(parts[i], "Gemini part");
      if (Truthy(Get(part, "thought", Null()))) continue;
      auto fc = part.find("functionCall");
      if (fc != part.end()) {
        const Json& call_obj = RequireObject(*fc, "Gemini 'functionCall'");
        WireToolCall call;
        call.id = "call_" + std::to_string(i);
        if (call_obj.contains("name")) call.name = PythonStr(call_obj["name"]);
        call.arguments = ArgumentsOf(Get(call_obj, "args", Null()), "Gemini functionCall 'args'");
        const Json& signature = Get(part, "thoughtSignature", Null());
        if (Truthy(signature)) call.thought_signature = signature;
        reply.tool_calls.push_back(std::move(call));
      } else if (part.contains("text")) {
        reply.text += PythonStr(part["text"]);
      }
    }
  } else {
    const Json& feedback = RequireObject(Get(body, "promptFeedback", EmptyObject()), "Gemini 'promptFeedback'");
    reply.finish_reason = Truthy(Get(feedback, "blockReason", Null())) ? "content_filter" : "unknown";
  }
  const Json& usage = RequireObject(Get(body, "usageMetadata", EmptyObject()), "Gemini 'usageMetadata'");
  static const Json* zero = new Json(0);
  reply.input_tokens = PythonInt(Get(usage, "promptTokenCount", *zero), "usageMetadata 'promptTokenCount'");
  reply.output_tokens = PythonInt(Get(usage, "candidatesTokenCount", *zero), "usageMetadata 'candidatesTokenCount'");
  reply.total_tokens = PythonInt(Get(usage, "totalTokenCount", *zero), "usageMetadata 'totalTokenCount'");
  if (!reply.tool_calls.empty() && reply.finish_reason == "stop") reply.finish_reason = "tool_calls";
  return reply;
}

std::string ReadGeminiText(const Json& body) {
  const Json* candidate = FirstCandidate(body);
  if (candidate == nullptr) return std::string();
  for (const Json& part_raw : PartsOf(*candidate)) {
    const Json& part = RequireObject(part_raw, "Gemini part");
    if (Truthy(Get(part, "thought", Null()))) continue;
    auto text = part.find("text");
    return text == part.end() ? std::string() : PythonStr(*text);
  }
  return std::string();
}

Json SanitizeGeminiSchema(const Json& schema) {
  if (schema.contains("$ref") || schema.contains("$defs")) {
    throw WireError(WireError::Kind::kValue,
                    "Gemini responseSchema does not support $ref/$defs; flatten the schema (avoid nested pydantic "
                    "models / shared definitions).");
  }
  Json out = Json::object();
  for (const auto& [key, value] : schema.items()) {
    if (key == "default" || key == "additionalProperties" || key == "title" || key == "$schema") continue;
    if (value.is_object()) {
      out[key] = SanitizeGeminiSchema(value);
    } else if (value.is_array()) {
      Json list = Json::array();
      for (const Json& item : value) list.push_back(item.is_object() ? SanitizeGeminiSchema(item) : item);
      out[key] = std::move(list);
    } else {
      out[key] = value;
    }
  }
  return out;
}

Json GeminiFunctionResponse(const Json& content) {
  std::string_view text;
  if (content.is_string()) text = content.get_ref<const std::string&>();
  Json parsed = qo::json::ParseQuiet(text);
  Json out = Json::object();
  if (parsed.is_discarded()) {
    out["result"] = content;
  } else if (parsed.is_object()) {
    return parsed;
  } else {
    out["result"] = std::move(parsed);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Event streams.

bool DecodeVendorEvent(VendorStreamFormat format, std::string_view payload, ChatStreamOutput& out) {
  std::string text;
  switch (ScanVendorEvent(format, payload, text)) {
    case EventScan::kNotJson:
      return false;
    case EventScan::kText:
      if (!text.empty()) out.pieces.push_back(std::move(text));
      return true;
    case EventScan::kUnusual:
      break;
  }
  return DecodeVendorEventTree(format, payload, out);
}

bool DecodeVendorEventTree(VendorStreamFormat format, std::string_view payload, ChatStreamOutput& out) {
  json::ReadError error;
  Json event = qo::json::ParseQuiet(payload, &error);
  if (event.is_discarded()) {
    if (error.too_deep) throw ChatStreamError(ChatStreamError::Kind::kTooDeep, error.message);
    return false;
  }
  if (format == VendorStreamFormat::kAnthropic) {
    AnthropicEvent(event, out);
  } else {
    RequireObject(event, "stream event");
    std::string text = ReadGeminiText(event);
    if (!text.empty()) out.pieces.push_back(std::move(text));
  }
  return true;
}

void VendorStreamDecoder::Line(std::string_view line, ChatStreamOutput& out) {
  const size_t bad = FirstBadUtf8(line);
  if (bad != std::string_view::npos) {
    throw ChatStreamError(ChatStreamError::Kind::kUnicode, "event stream line is not valid UTF-8", std::string(line), bad);
  }
  const sse::DataLine data = sse::ReadDataLine(line);
  switch (data.kind) {
    case sse::DataLineKind::kSkip:
      return;
    case sse::DataLineKind::kDone:  // not a marker for these vendors: a payload that is not JSON
      out.malformed.emplace_back("[DONE]");
      return;
    case sse::DataLineKind::kData:
      if (!DecodeVendorEvent(format_, data.payload, out)) out.malformed.push_back(sse::ShortPrefix(data.payload));
      return;
  }
}

void VendorStreamDecoder::Feed(std::string_view bytes, ChatStreamOutput& out) {
  lines_.Feed(bytes, [&](std::string_view line) { Line(line, out); });
}

void VendorStreamDecoder::Finish(ChatStreamOutput& out) {
  lines_.Finish([&](std::string_view line) { Line(line, out); });
}

}  // namespace qo::llm
