#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "lib/config/readers.hpp"
#include "lib/strings/ascii.hpp"

namespace qo::config {
namespace {

// Aliases let a small document name one subtree many times; the value built here copies each use,
// so the expansion is capped.
constexpr int64_t kMaxNodes = 1'000'000;
constexpr int kMaxDepth = 500;

constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

[[noreturn]] void Fail(const std::string& problem, const YAML::Mark& mark) {
  int64_t line = mark.line >= 0 ? mark.line + 1 : 0;
  int64_t column = mark.column >= 0 ? mark.column + 1 : 0;
  throw ParseError(problem, line, column, mark.pos >= 0 ? mark.pos : 0);
}

bool AllOf(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsOctal(char c) { return c >= '0' && c <= '7'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Integer of the core schema: [-+]?[0-9]+ | 0o[0-7]+ | 0x[0-9a-fA-F]+. A decimal integer beyond 64
// bits is kept exactly, as a big-integer value (its sign and digits, no leading zeros); an octal or
// hexadecimal one becomes the nearest float.
bool ResolveInt(std::string_view s, Json* out) {
  int base = 10;
  std::string_view digits = s;
  bool negative = false;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'x')) {
    base = s[1] == 'o' ? 8 : 16;
    digits = s.substr(2);
    if (!AllOf(digits, base == 8 ? IsOctal : IsHex)) return false;
  } else {
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
      negative = digits[0] == '-';
      digits.remove_prefix(1);
    }
    if (!AllOf(digits, IsDigit)) return false;
  }
  uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (ec == std::errc() && ptr == digits.data() + digits.size()) {
    if (!negative && magnitude <= static_cast<uint64_t>(INT64_MAX)) {
      *out = static_cast<int64_t>(magnitude);
      return true;
    }
    if (!negative) {
      *out = magnitude;
      return true;
    }
    if (magnitude <= static_cast<uint64_t>(INT64_MAX) + 1) {
      *out = static_cast<int64_t>(0 - magnitude);
      return true;
    }
  }
  if (base == 10) {
    std::string text = negative ? "-" : "";
    const size_t first = digits.find_first_not_of('0');
    text.append(digits.substr(first));  // not all zeros: zero fits 64 bits
    *out = Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), qo::json::kBigIntegerSubtype);
    return true;
  }
  double value = 0;
  for (char c : digits) {
    int d = IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value * base + d;
  }
  *out = negative ? -value : value;
  return true;
}

// Float of the core schema: [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?, [-+]?.inf, .nan.
bool ResolveFloat(std::string_view s, Json* out) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    *out = negative ? -HUGE_VAL : HUGE_VAL;
    return true;
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    *out = std::nan("");
    return true;
  }
  size_t i = 0;
  size_t int_digits = 0, frac_digits = 0;
  while (i < body.size() && IsDigit(body[i])) ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && IsDigit(body[i])) ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '-' || body[i] == '+')) ++i;
    size_t exp_digits = 0;
    while (i < body.size() && IsDigit(body[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  if (i != body.size()) return false;
  std::string text(s);
  *out = strtod_l(text.c_str(), nullptr, CLocale());
  return true;
}

bool ResolveBool(std::string_view s, Json* out) {
  if (s == "true" || s == "True" || s == "TRUE") {
    *out = true;
    return true;
  }
  if (s == "false" || s == "False" || s == "FALSE") {
    *out = false;
    return true;
  }
  return false;
}

// yaml-cpp accepts a quoted scalar that never closes when a line break comes before the end of the
// text ("key: 'open\n" reads as "open "). Such a scalar runs to the end of the text, so only the
// last scalar that does not start plain can be one: given where its node starts (its properties
// included), this tells whether its content opens a quote that never closes.
bool OpensUnclosedQuote(std::string_view text, size_t pos) {
  size_t i = pos;
  const size_t n = text.size();
  // Skip the node's properties (anchor, tag), and the blanks, line breaks and comments around them.
  while (i < n) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
    } else if (c == '#') {
      while (i < n && text[i] != '\n' && text[i] != '\r') ++i;
    } else if (c == '&' || c == '!') {
      while (i < n && text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r') ++i;
    } else {
      break;
    }
  }
  if (i >= n || (text[i] != '\'' && text[i] != '"')) return false;
  const char quote = text[i++];
  while (i < n) {
    char c = text[i];
    if (quote == '"' && c == '\\') {
      i += 2;
    } else if (c == quote) {
      if (quote == '\'' && i + 1 < n && text[i + 1] == '\'') {
        i += 2;  // '' is a quote inside a single-quoted scalar
      } else {
        return false;
      }
    } else {
      ++i;
    }
  }
  return true;
}

bool IsNullText(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

class Converter {
 public:
  // Where the scalar that starts last among those read that are not plain (quoted, block or
  // tagged) starts; pos -1 when there is none.
  const YAML::Mark& last_non_plain() const { return last_non_plain_; }

  Json Convert(const YAML::Node& node, int depth) {
    if (depth > kMaxDepth) Fail("document is nested too deeply (or holds a recursive alias)", node.Mark());
    if (++nodes_ > kMaxNodes) {
      Fail("document expands to more than a million values through its aliases", node.Mark());
    }
    const std::string& tag = node.Tag();
    switch (node.Type()) {
      case YAML::NodeType::Undefined:
      case YAML::NodeType::Null:
        CheckTag(tag, "null", node);
        return nullptr;
      case YAML::NodeType::Scalar:
        Note(node);
        return Scalar(node);
      case YAML::NodeType::Sequence: {
        CheckTag(tag, "seq", node);
        Json out = Json::array();
        for (const YAML::Node& item : node) out.push_back(Convert(item, depth + 1));
        return out;
      }
      case YAML::NodeType::Map: {
        CheckTag(tag, "map", node);
        Json out = Json::object();
        // Merge keys ("<<: *base" or "<<: [*a, *b]") come first, the earlier sources winning; the
        // mapping's own keys then override them.
        for (const auto& kv : node) {
          if (!IsMergeKey(kv.first)) continue;
          const YAML::Node& value = kv.second;
          std::vector<YAML::Node> sources;
          if (value.IsMap()) {
            sources.push_back(value);
          } else if (value.IsSequence()) {
            for (const YAML::Node& item : value) {
              if (!item.IsMap()) Fail("a merge key takes a mapping or a list of mappings", item.Mark());
              sources.push_back(item);
            }
          } else {
            Fail("a merge key takes a mapping or a list of mappings", value.Mark());
          }
          for (auto it = sources.rbegin(); it != sources.rend(); ++it) {
            Json merged = Convert(*it, depth + 1);
            for (auto& [k, v] : merged.items()) out[k] = std::move(v);
          }
        }
        for (const auto& kv : node) {
          const YAML::Node& key = kv.first;
          if (IsMergeKey(key)) continue;
          if (!key.IsScalar() && !key.IsNull()) Fail("mapping keys must be scalars", key.Mark());
          if (key.IsScalar()) Note(key);
          std::string name = key.IsNull() ? std::string() : key.Scalar();
          out[name] = Convert(kv.second, depth + 1);
        }
        return out;
      }
    }
    return nullptr;
  }

 private:
  // A collection or null node may carry no tag or its own standard tag only.
  void CheckTag(const std::string& tag, std::string_view kind, const YAML::Node& node) {
    if (tag.empty() || tag == "?" || tag == "!") return;
    if (tag.size() == kTagPrefix.size() + kind.size() && tag.compare(0, kTagPrefix.size(), kTagPrefix) == 0 &&
        tag.compare(kTagPrefix.size(), std::string::npos, kind) == 0) {
      return;
    }
    Fail("unsupported tag '" + tag + "'", node.Mark());
  }

  Json Scalar(const YAML::Node& node) {
    const std::string& tag = node.Tag();
    const std::string& text = node.Scalar();
    Json out;
    if (tag == "!") return text;  // quoted or block scalar: always text
    if (tag == "?" || tag.empty()) {
      if (IsNullText(text)) return nullptr;
      if (ResolveBool(text, &out) || ResolveInt(text, &out) || ResolveFloat(text, &out)) return out;
      return text;
    }
    if (tag.compare(0, kTagPrefix.size(), kTagPrefix) == 0) {
      std::string_view kind = std::string_view(tag).substr(kTagPrefix.size());
      if (kind == "str") return text;
      if (kind == "null" && IsNullText(text)) return nullptr;
      if (kind == "bool" && ResolveBool(text, &out)) return out;
      if (kind == "int" && ResolveInt(text, &out)) return out;
      if (kind == "float" && (ResolveInt(text, &out) || ResolveFloat(text, &out))) {
        if (out.is_binary()) {
          ResolveFloat(text, &out);  // a decimal integer past 64 bits: its nearest float
        } else if (!out.is_number_float()) {
          out = out.get<double>();
        }
        return out;
      }
      if (kind == "null" || kind == "bool" || kind == "int" || kind == "float") {
        Fail("'" + text + "' is not a valid !!" + std::string(kind), node.Mark());
      }
    }
    Fail("unsupported tag '" + tag + "'", node.Mark());
  }

  static bool IsMergeKey(const YAML::Node& key) {
    if (!key.IsScalar() || key.Scalar() != "<<") return false;
    return key.Tag() == "?" || key.Tag() == std::string(kTagPrefix) + "merge";
  }

  void Note(const YAML::Node& scalar) {
    if (scalar.Tag() == "?") return;
    YAML::Mark mark = scalar.Mark();
    if (mark.pos > last_non_plain_.pos) last_non_plain_ = mark;
  }

  int64_t nodes_ = 0;
  YAML::Mark last_non_plain_ = YAML::Mark::null_mark();
};

}  // namespace

Json ParseYaml(std::string_view text) {
  // A YAML stream holds no NUL (it is written \0 inside a double-quoted scalar). The library's
  // reader does not stop at one: it reads on and may fold the byte into an escape with the next
  // character, so a key or value would be read changed. The first NUL is refused where it stands.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    int64_t line = 1, column = 1;
    for (size_t i = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0; i < nul; ++i) {
      if (text[i] == '\n') {
        ++line;
        column = 1;
      } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
        ++column;
      }
    }
    throw ParseError("invalid character U+0000 (NUL): a YAML text holds none (inside a double-quoted scalar it is "
                     "written \\0)",
                     line, column, static_cast<int64_t>(nul));
  }
  std::vector<YAML::Node> docs;
  try {
    docs = YAML::LoadAll(std::string(text));
  } catch (const YAML::Exception& e) {
    Fail(e.msg, e.mark);
  }
  if (docs.empty()) return nullptr;
  if (docs.size() > 1) Fail("expected a single document in the stream", docs[1].Mark());
  Converter converter;
  Json value = converter.Convert(docs[0], 0);
  const YAML::Mark& last = converter.last_non_plain();
  if (last.pos >= 0) {
    // yaml-cpp counts positions after a byte order mark.
    const size_t bom = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    if (OpensUnclosedQuote(text, bom + static_cast<size_t>(last.pos))) {
      Fail("illegal EOF in scalar: a quoted scalar is not closed", last);
    }
  }
  return value;
}

}  // namespace qo::config
