#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include "lib/config/readers.hpp"
#include "lib/strings/ascii.hpp"

namespace qo::config {
namespace {

// Aliases let a small document name one subtree many times; the value built here copies each use,
// so the expansion is capped.
constexpr int64_t kMaxNodes = 1'000'000;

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

// yaml-cpp counts positions after a byte order mark.
size_t BomLength(std::string_view text) { return text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0; }

// Line, column (1-based, in characters) and character offset of byte `at`, counted from after a
// byte order mark as the library's marks are.
void Locate(std::string_view text, size_t at, int64_t* line, int64_t* column, int64_t* chars) {
  *line = 1;
  *column = 1;
  *chars = 0;
  for (size_t i = BomLength(text); i < at && i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: the same character
    ++*chars;
    if (c == '\n') {
      ++*line;
      *column = 1;
    } else {
      ++*column;
    }
  }
}

std::string Place(int64_t line, int64_t column, int64_t chars) {
  return "line " + std::to_string(line) + " column " + std::to_string(column) + " (char " + std::to_string(chars) +
         ")";
}

const std::string& LimitWords() {
  static const std::string words = "YAML nested too deeply: sequences and mappings nest at most " +
                                   std::to_string(kMaxYamlDepth) + " levels";
  return words;
}

// The refusal of a document whose level past the limit opens at byte `at`.
[[noreturn]] void ThrowTooDeep(std::string_view text, size_t at) {
  int64_t line, column, chars;
  Locate(text, at, &line, &column, &chars);
  throw NestingError(LimitWords() + ", and level " + std::to_string(kMaxYamlDepth + 1) + " opens at " +
                         Place(line, column, chars),
                     line, column, static_cast<int64_t>(at - BomLength(text)));
}

// Counts the levels of sequences and mappings in the parser's own events and stops the parse where
// the level past the limit opens, so the limit is the parser's reading of the text and the parser,
// which recurses a level a node, never goes past it. Nothing is built.
class DepthLimit : public YAML::EventHandler {
 public:
  explicit DepthLimit(std::string_view text) : text_(text) {}

  void OnDocumentStart(const YAML::Mark&) override { depth_ = 0; }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
    Open(mark);
  }
  void OnSequenceEnd() override { --depth_; }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
    Open(mark);
  }
  void OnMapEnd() override { --depth_; }

 private:
  void Open(const YAML::Mark& mark) {
    if (++depth_ > kMaxYamlDepth) ThrowTooDeep(text_, BomLength(text_) + static_cast<size_t>(std::max(mark.pos, 0)));
  }

  std::string_view text_;
  int depth_ = 0;
};

// The text of the line that holds 0-based line `line` (yaml-cpp's marks), without its line break.
std::string_view LineText(std::string_view text, int line) {
  size_t start = BomLength(text);
  for (int i = 0; i < line; ++i) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return {};
    start = nl + 1;
  }
  const size_t end = text.find('\n', start);
  return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// The 0-based column of the first tab in the indentation of `line` (the blanks before its first
// other character), or -1 when its indentation holds none.
int IndentingTab(std::string_view line) {
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\t') return static_cast<int>(i);
    if (line[i] != ' ') break;
  }
  return -1;
}

// The parser's refusal, told as a tab in the indentation where the refused line is indented with
// one: the parser's own words ("illegal map value") say nothing of tabs.
[[noreturn]] void FailParse(std::string_view text, const YAML::Exception& e) {
  if (e.mark.line >= 0) {
    const int tab = IndentingTab(LineText(text, e.mark.line));
    if (tab >= 0) {
      YAML::Mark at = e.mark;
      at.column = tab;
      at.pos = -1;
      Fail("this line is indented with a tab, and YAML indents with spaces only: replace the tab with spaces (the "
           "parser: " + e.msg + ")",
           at);
    }
  }
  Fail(e.msg, e.mark);
}

bool IsNullText(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

class Converter {
 public:
  // Where the scalar that starts last among those read that are not plain (quoted, block or
  // tagged) starts; pos -1 when there is none.
  const YAML::Mark& last_non_plain() const { return last_non_plain_; }

  // `text` is the document's text, for the place of a refusal; `depth` counts the sequences and
  // mappings that hold `node`.
  Json Convert(std::string_view text, const YAML::Node& node, int depth) {
    if ((node.IsSequence() || node.IsMap()) && depth >= kMaxYamlDepth) {
      // The text nests within the limit, so its aliases take it past: a large subtree named deep
      // down, or one that holds itself.
      const YAML::Mark mark = node.Mark();
      int64_t line, column, chars;
      Locate(text, BomLength(text) + static_cast<size_t>(std::max(mark.pos, 0)), &line, &column, &chars);
      throw NestingError(LimitWords() + ", aliases expanded, and level " + std::to_string(kMaxYamlDepth + 1) +
                             " (through an alias, or a collection that holds itself) opens at " +
                             Place(line, column, chars),
                         line, column, mark.pos);
    }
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
        size_t index = 0;
        for (const YAML::Node& item : node) {
          path_.push_back("[" + std::to_string(index++) + "]");
          out.push_back(Convert(text, item, depth + 1));
          path_.pop_back();
        }
        return out;
      }
      case YAML::NodeType::Map: {
        CheckTag(tag, "map", node);
        Json out = Json::object();
        // A key the mapping sets twice (merge keys included) is refused; the mapping's own keys then
        // replace what the merges gave.
        std::unordered_map<std::string, YAML::Mark> seen;
        for (const auto& kv : node) {
          const YAML::Node& key = kv.first;
          if (!key.IsScalar() && !key.IsNull()) Fail("mapping keys must be scalars", key.Mark());
          std::string name = key.IsNull() ? std::string() : key.Scalar();
          const YAML::Mark mark = key.Mark();
          auto [first, fresh] = seen.emplace(name, mark);
          if (!fresh) {
            throw DuplicateKeyError(name, Location(), first->second.line + 1, mark.line + 1, mark.column + 1,
                                    std::max(mark.pos, 0));
          }
        }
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
            Json merged = Convert(text, *it, depth + 1);
            for (auto& [k, v] : merged.items()) out[k] = std::move(v);
          }
        }
        for (const auto& kv : node) {
          const YAML::Node& key = kv.first;
          if (IsMergeKey(key)) continue;
          if (key.IsScalar()) Note(key);
          std::string name = key.IsNull() ? std::string() : key.Scalar();
          path_.push_back(name);
          out[name] = Convert(text, kv.second, depth + 1);
          path_.pop_back();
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

  // "logging", "providers.openai", "search.analyzers[0]": where the node being converted stands.
  std::string Location() const {
    std::string out;
    for (const std::string& part : path_) {
      if (!out.empty() && part.front() != '[') out += '.';
      out += part;
    }
    return out;
  }

  int64_t nodes_ = 0;
  YAML::Mark last_non_plain_ = YAML::Mark::null_mark();
  std::vector<std::string> path_;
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
  // The parser recurses a level a node: a first parse counts the levels in its events and stops
  // where the level too many opens, before the document is built.
  std::vector<YAML::Node> docs;
  try {
    std::istringstream stream{std::string(text)};
    YAML::Parser parser(stream);
    DepthLimit limit(text);
    while (parser.HandleNextDocument(limit)) {
    }
    docs = YAML::LoadAll(std::string(text));
  } catch (const YAML::DeepRecursion& e) {
    int64_t line, column, chars;
    Locate(text, BomLength(text) + static_cast<size_t>(std::max(e.mark.pos, 0)), &line, &column, &chars);
    throw NestingError(LimitWords() + ", and the document nests past that by " + Place(line, column, chars), line,
                       column, e.mark.pos);
  } catch (const YAML::Exception& e) {
    FailParse(text, e);
  }
  if (docs.empty()) return nullptr;
  if (docs.size() > 1) Fail("expected a single document in the stream", docs[1].Mark());
  Converter converter;
  Json value = converter.Convert(text, docs[0], 0);
  const YAML::Mark& last = converter.last_non_plain();
  if (last.pos >= 0) {
    // yaml-cpp counts positions after a byte order mark.
    if (OpensUnclosedQuote(text, BomLength(text) + static_cast<size_t>(last.pos))) {
      Fail("illegal EOF in scalar: a quoted scalar is not closed", last);
    }
  }
  return value;
}

}  // namespace qo::config
