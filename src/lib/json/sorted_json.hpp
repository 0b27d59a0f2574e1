// JSON text byte for byte as Python's json.dumps(value, sort_keys=True) writes it with its other
// defaults: ASCII only (\uXXXX escapes, lower-case hex, surrogate pairs), separators ", " and ": ",
// floats in repr form (NaN, Infinity, -Infinity for the non-finite ones), object keys sorted by
// code point. Cache keys are digests of this text, so one byte of difference is a cache miss.
//
// Concurrency: pure functions over plain C++ values, callable from any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qo {

// A JSON value as the writer sees it. Strings (and object keys) are UTF-8; lone surrogates may be
// present in their 3-byte encoded form and are written as \udXXX escapes.
struct JsonNode {
  enum class Kind { kNull, kTrue, kFalse, kInteger, kFloat, kString, kArray, kObject };

  Kind kind = Kind::kNull;
  double number = 0.0;  // kFloat
  std::string text;     // kInteger: decimal digits with an optional '-'; kString: the string
  std::vector<JsonNode> items;                              // kArray
  std::vector<std::pair<std::string, JsonNode>> members;    // kObject, in any order

  static JsonNode Null() { return JsonNode{}; }
  static JsonNode Bool(bool b) { return JsonNode{b ? Kind::kTrue : Kind::kFalse}; }
  static JsonNode Integer(std::string digits) { return JsonNode{Kind::kInteger, 0.0, std::move(digits)}; }
  static JsonNode Float(double v) { return JsonNode{Kind::kFloat, v}; }
  static JsonNode String(std::string s) { return JsonNode{Kind::kString, 0.0, std::move(s)}; }
  static JsonNode Array() { return JsonNode{Kind::kArray}; }
  static JsonNode Object() { return JsonNode{Kind::kObject}; }
};

// The text json.dumps(value, sort_keys=True) gives. Object members are written in code-point order
// of their keys (the byte order of UTF-8); keys must be distinct.
std::string DumpSortedJson(const JsonNode& value);

// Appends `utf8` as a JSON string literal with ASCII-only escaping.
void AppendJsonString(std::string& out, std::string_view utf8);

// Appends Python's repr() of a float ("0.1", "1e+16", "1.5e-05", "-0.0", "inf", "nan"). JSON
// writes the non-finite values as NaN, Infinity and -Infinity instead: see AppendJsonFloat.
void AppendPythonFloatRepr(std::string& out, double v);

// Appends a float as json.dumps writes it.
void AppendJsonFloat(std::string& out, double v);

}  // namespace qo
