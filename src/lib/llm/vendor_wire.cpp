/*
 * Reads Anthropic and Gemini answers and event streams held as qo::Json, and prepares two pieces
 * of Gemini request JSON. JsonAccess supplies the tree operations that the reply templates are
 * instantiated with, and its conversions go through PythonStr, PythonInt and Truthy, so the stream
 * code and the reply code convert values alike. A stream runs from Feed through the line splitter
 * to Line, then DecodeVendorEvent, which tries the one-pass scan first and builds a tree when the
 * scan cannot settle the event. Payloads that are not JSON are collected in the output, while
 * wrong member types, bad UTF-8 and excessive nesting are thrown.
 */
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
  wire::TypeFail(what, expected, TypeWord(got));
}

const Json& RequireObject(const Json& v, std::string_view what) {
  if (!v.is_object()) TypeFail(what, "a JSON object", v);
  return v;
}

// obj.get(key, fallback) of a dynamic reader: the member when present (whatever its value).
const Json& Get(const Json& obj, const char* key, const Json& fallback) {
  // The result refers either into obj or to fallback, so both must outlive it. A present null is
  // returned as it is and does not select the fallback.
  auto it = obj.find(key);
  return it == obj.end() ? fallback : *it;
}

// The value is allocated once and never freed, so references to it stay valid even during static
// destruction.
const Json& Null() {
  static const Json* v = new Json(nullptr);
  return *v;
}
// Events and deltas of other types are ignored without error, and so is a missing or null delta. A
// delta of any other non-object type throws, because the event has already declared itself a
// content_block_delta.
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
  // The truth test drops missing, null and empty text before conversion; without it a null would
  // be delivered as the piece "None".
  if (Truthy(text)) out.pieces.push_back(PythonStr(text));
}

}  // namespace

// Strings come back without quotes only at the top level; inside an array or object they are
// written by Dumps as JSON text.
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

namespace wire {

void TypeFail(std::string_view what, std::string_view expected, std::string_view got) {
  throw WireError(WireError::Kind::kType,
                  std::string(what) + " must be " + std::string(expected) + ", got " + std::string(got));
}

void IntTooLarge(std::string_view what, std::string_view digits) {
  throw WireError(WireError::Kind::kValue, std::string(what) + " is too large: " + std::string(digits));
}

int64_t IntOfFloat(double d, std::string_view what, std::string_view shown) {
  // The bound lies just below 2^63 (about 9.223e18), so the cast below cannot overflow. NaN and
  // the infinities are refused here too. A value such as -2.7 passes and becomes -2.
  if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) {
    throw WireError(WireError::Kind::kValue, std::string(what) + " is not a usable whole number: " + std::string(shown));
  }
  return static_cast<int64_t>(std::trunc(d));
}

// Accepts surrounding space, one sign, and single underscores between digits: " -1_000 " gives
// -1000, while "1__0", "_1", "1_" and "1.5" throw.
int64_t IntOfText(std::string_view text, std::string_view what) {
  std::string_view s = text::StripSpace(text);
  std::string digits;
  size_t i = 0;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    i = 1;
  }
  // False for blank text or a lone sign, so the loop is skipped and the check after it throws.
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
  // At most 18 digits, leading zeros included, so stoll and the negation below stay within 64
  // bits.
  if (!ok || digits.empty() || digits.size() > 18) {
    throw WireError(WireError::Kind::kValue, std::string(what) + " is not a whole number: '" + std::string(text) + "'");
  }
  const int64_t n = std::stoll(digits);
  return negative ? -n : n;
}

}  // namespace wire

int64_t PythonInt(const Json& v, std::string_view what) {
  switch (v.type()) {
    case Json::value_t::boolean: return v.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer: return v.get<int64_t>();
    case Json::value_t::number_unsigned: {
      const uint64_t u = v.get<uint64_t>();
      // Unsigned values reach 2^64-1, so the range is checked before the cast: 9223372036854775807
      // passes and 9223372036854775808 throws.
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) wire::IntTooLarge(what, v.dump());
      return static_cast<int64_t>(u);
    }
    case Json::value_t::number_float:
      return wire::IntOfFloat(v.get<double>(), what, PythonStr(v));
    case Json::value_t::string:
      return wire::IntOfText(v.get_ref<const std::string&>(), what);
    default:
      TypeFail(what, "a number", v);
  }
}

// Text is judged by its length alone, so "0" and "false" are true.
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

JsonKind JsonAccess::Kind(Value v) {
  switch (v->type()) {
    case Json::value_t::null: return JsonKind::kNull;
    case Json::value_t::boolean: return JsonKind::kBoolean;
    case Json::value_t::string: return JsonKind::kString;
    case Json::value_t::array: return JsonKind::kArray;
    case Json::value_t::object: return JsonKind::kObject;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return JsonKind::kNumber;
    default: return JsonKind::kOther;
  }
}

// The full qualification selects the namespace function; an unqualified name would find this
// member, which takes a pointer.
std::string JsonAccess::TypeWord(Value v) { return ::qo::llm::TypeWord(*v); }
bool JsonAccess::Truthy(Value v) { return ::qo::llm::Truthy(*v); }
void JsonAccess::AppendStr(Text& out, Value v) { out += PythonStr(*v); }
std::int64_t JsonAccess::Int(Value v, std::string_view what) { return PythonInt(*v, what); }

// ---------------------------------------------------------------------------------------------
// Anthropic.

WireReply ReadAnthropicReply(const Json& body) { return ReadAnthropicReplyOf<JsonAccess>(&body); }

std::string ReadAnthropicText(const Json& body) { return ReadAnthropicTextOf<JsonAccess>(&body); }

// ---------------------------------------------------------------------------------------------
// Gemini.

WireReply ReadGeminiReply(const Json& body) { return ReadGeminiReplyOf<JsonAccess>(&body); }

std::string ReadGeminiText(const Json& body) { return ReadGeminiTextOf<JsonAccess>(&body); }

Json SanitizeGeminiSchema(const Json& schema) {
  // Tested at every level of the recursion, so a reference in a nested object also aborts the
  // whole call and no partial schema is returned.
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
      // Only objects that are direct items are cleaned. Scalars, as in ["string", "null"], and
      // arrays within arrays are copied unchanged.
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
  // Content that is not a string leaves the view empty, which does not parse, so the value itself
  // ends up under "result".
  if (content.is_string()) text = content.get_ref<const std::string&>();
  Json parsed = qo::json::ParseQuiet(text);
  Json out = Json::object();
  // Three outcomes: "hi" gives {"result": "hi"}, "[1]" gives {"result": [1]}, and "{\"a\": 1}"
  // gives {"a": 1} without a wrapper.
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
  // The scan writes to a local string, so out is untouched when the payload is handed on to the
  // tree reader.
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
    // A payload nested too deeply also comes back discarded, so the flag must be tested before
    // reporting it as not JSON.
    if (error.too_deep) throw ChatStreamError(ChatStreamError::Kind::kTooDeep, error.message);
    return false;
  }
  if (format == VendorStreamFormat::kAnthropic) {
    AnthropicEvent(event, out);
  } else {
    // Checked ahead of ReadGeminiText so that a non-object payload is named "stream event" in the
    // error, as for Anthropic.
    RequireObject(event, "stream event");
    std::string text = ReadGeminiText(event);
    if (!text.empty()) out.pieces.push_back(std::move(text));
  }
  return true;
}

void VendorStreamDecoder::Line(std::string_view line, ChatStreamOutput& out) {
  // This runs before the line is classified, so invalid bytes throw even in a line that would be
  // skipped. The error carries a copy of the line and the offset of the first bad byte.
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

// One call may complete several lines. If one of them throws, pieces already appended to out by
// earlier lines remain there.
void VendorStreamDecoder::Feed(std::string_view bytes, ChatStreamOutput& out) {
  lines_.Feed(bytes, [&](std::string_view line) { Line(line, out); });
}

void VendorStreamDecoder::Finish(ChatStreamOutput& out) {
  lines_.Finish([&](std::string_view line) { Line(line, out); });
}

}  // namespace qo::llm
