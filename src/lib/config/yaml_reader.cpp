#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <yaml-cpp/depthguard.h>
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

// Counts the levels a YAML text nests as the parser will nest them, without building anything:
// block mappings and sequences by where their keys and "-" entries stand (a compact "- - x" or
// "- key: v" opens a level a token), flow collections by their brackets. Comments, quoted scalars
// and block scalars are skipped. The count follows the structure a well-formed document has; one
// it miscounts is still refused by the parser, at its own depth.
class NestingCount {
 public:
  NestingCount(std::string_view text, size_t limit) : t_(text), limit_(limit) {}

  // Where the level past the limit opens, or npos.
  size_t DeeperThanLimit() {
    size_t i = BomLength(t_);
    while (i < t_.size() && found_ == npos) i = Line(i);
    return found_;
  }

 private:
  static constexpr size_t npos = std::string_view::npos;

  struct Block {
    size_t column;
    bool sequence;
  };

  static bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

  size_t LineEnd(size_t i) const {
    size_t end = t_.find('\n', i);
    return end == npos ? t_.size() : end;
  }

  // The position after the line that holds `i`.
  size_t NextLine(size_t i) const {
    size_t end = LineEnd(i);
    return end == t_.size() ? end : end + 1;
  }

  bool EndsToken(size_t i, size_t end) const { return i >= end || Blank(t_[i]); }

  size_t SkipBlanks(size_t i, size_t end) const {
    while (i < end && Blank(t_[i])) ++i;
    return i;
  }

  // Reads the line that starts at `start`; where the next one starts.
  size_t Line(size_t start) {
    const size_t end = LineEnd(start);
    size_t p = start;
    while (p < end && t_[p] == ' ') ++p;
    const size_t indent = p - start;
    const bool blank = SkipBlanks(p, end) == end;
    if (block_scalar_) {
      if (blank || static_cast<long>(indent) > block_scalar_parent_) return NextLine(start);
      block_scalar_ = false;
    }
    p = SkipBlanks(p, end);
    if (p == end || t_[p] == '#') return NextLine(start);
    if (indent == 0 && t_[p] == '%') return NextLine(start);  // a directive
    if (indent == 0 && (t_.compare(p, 3, "---") == 0 || t_.compare(p, 3, "...") == 0) && EndsToken(p + 3, end)) {
      blocks_.clear();  // a document's start or end
      p = SkipBlanks(p + 3, end);
      if (p == end || t_[p] == '#') return NextLine(start);
      return Node(p, start, end);
    }
    while (!blocks_.empty() && blocks_.back().column > indent) blocks_.pop_back();
    return Node(p, start, end);
  }

  // A block collection of the line whose entry or key stands at `at`: the one open at that column
  // goes on, or a new one opens a level deeper.
  void Open(size_t at, size_t line_start, bool sequence) {
    const size_t column = at - line_start;
    if (!blocks_.empty() && blocks_.back().column == column) {
      if (blocks_.back().sequence == sequence) return;
      if (blocks_.back().sequence) {
        // A key at the column of a sequence's entries: that sequence was the value of the key
        // before, written at the mapping's own column, and ends here.
        blocks_.pop_back();
        if (!blocks_.empty() && blocks_.back().column == column && !blocks_.back().sequence) return;
      }
      // Otherwise "-" entries at a mapping's column: a sequence, the value of the key before.
    }
    blocks_.push_back({column, sequence});
    if (blocks_.size() + flow_ > limit_ && found_ == npos) found_ = at;
  }

  // The node that starts at `p` of the line [line_start, end); where the next line to read starts.
  size_t Node(size_t p, size_t line_start, size_t end) {
    for (;;) {
      if (p >= end || t_[p] == '#') return NextLine(line_start);
      const char c = t_[p];
      if ((c == '-' || c == '?' || c == ':') && EndsToken(p + 1, end)) {
        // A sequence entry, or an explicit key or its value: what follows on the line is a node
        // of its own, one level down.
        Open(p, line_start, c == '-');
        if (found_ != npos) return t_.size();
        p = SkipBlanks(p + 1, end);
        continue;
      }
      const size_t colon = ImplicitKeyEnd(p, end);
      if (colon != npos) {
        Open(p, line_start, /*sequence=*/false);
        if (found_ != npos) return t_.size();
        return Value(SkipBlanks(colon + 1, end), line_start, end);
      }
      return Value(p, line_start, end);
    }
  }

  // Where the ":" that ends an implicit key at `p` stands, or npos when the line holds no key there.
  size_t ImplicitKeyEnd(size_t p, size_t end) const {
    // Properties before the key (an anchor, a tag).
    while (p < end && (t_[p] == '&' || t_[p] == '!')) {
      while (p < end && !Blank(t_[p])) ++p;
      p = SkipBlanks(p, end);
    }
    if (p >= end) return npos;
    if (t_[p] == '"' || t_[p] == '\'') {
      const size_t close = QuoteEnd(p, end);
      if (close == npos) return npos;
      p = SkipBlanks(close, end);
      return p < end && t_[p] == ':' && EndsToken(p + 1, end) ? p : npos;
    }
    if (t_[p] == '[' || t_[p] == '{' || t_[p] == '|' || t_[p] == '>') return npos;
    for (size_t i = p; i < end; ++i) {
      if (t_[i] == ':' && EndsToken(i + 1, end)) return i;
      if (t_[i] == '#' && i > p && Blank(t_[i - 1])) return npos;  // a comment
    }
    return npos;
  }

  // The position after the quoted scalar that opens at `open`, looking no further than `limit`;
  // npos when it does not close there.
  size_t QuoteEnd(size_t open, size_t limit) const {
    const char quote = t_[open];
    for (size_t i = open + 1; i < limit; ++i) {
      if (quote == '"' && t_[i] == '\\') {
        ++i;
      } else if (t_[i] == quote) {
        if (quote == '\'' && i + 1 < limit && t_[i + 1] == '\'') {
          ++i;  // '' stands for a quote
        } else {
          return i + 1;
        }
      }
    }
    return npos;
  }

  // A value that opens no block collection on its line: a scalar (plain, quoted or block), an
  // alias, a flow collection, or nothing (the value is on the lines below).
  size_t Value(size_t p, size_t line_start, size_t end) {
    while (p < end && (t_[p] == '&' || t_[p] == '!')) {
      while (p < end && !Blank(t_[p])) ++p;
      p = SkipBlanks(p, end);
    }
    if (p >= end || t_[p] == '#') return NextLine(line_start);
    switch (t_[p]) {
      case '[':
      case '{':
        return NextLine(Flow(p));
      case '|':
      case '>':
        // Its lines are those indented past the collection that holds it.
        block_scalar_ = true;
        block_scalar_parent_ = blocks_.empty() ? -1 : static_cast<long>(blocks_.back().column);
        return NextLine(line_start);
      case '"':
      case '\'': {
        const size_t close = QuoteEnd(p, t_.size());
        return close == npos ? t_.size() : NextLine(close - 1);
      }
      default:
        return NextLine(line_start);
    }
  }

  // Reads the flow collection that opens at `open`; the position of its closing bracket (or the
  // end of the text).
  size_t Flow(size_t open) {
    for (size_t i = open; i < t_.size(); ++i) {
      const char c = t_[i];
      if (c == '"' || c == '\'') {
        const size_t close = QuoteEnd(i, t_.size());
        if (close == npos) return t_.size();
        i = close - 1;
      } else if (c == '#' && (i == 0 || Blank(t_[i - 1]) || t_[i - 1] == '\n')) {
        i = LineEnd(i) - 1;
      } else if (c == '[' || c == '{') {
        if (blocks_.size() + ++flow_ > limit_) {
          found_ = i;
          return t_.size();
        }
      } else if (c == ']' || c == '}') {
        if (flow_ > 0 && --flow_ == 0) return i;
      }
    }
    return t_.size();
  }

  std::string_view t_;
  size_t limit_;
  std::vector<Block> blocks_;
  size_t flow_ = 0;
  bool block_scalar_ = false;
  long block_scalar_parent_ = -1;
  size_t found_ = npos;
};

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
        for (const YAML::Node& item : node) out.push_back(Convert(text, item, depth + 1));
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
            Json merged = Convert(text, *it, depth + 1);
            for (auto& [k, v] : merged.items()) out[k] = std::move(v);
          }
        }
        for (const auto& kv : node) {
          const YAML::Node& key = kv.first;
          if (IsMergeKey(key)) continue;
          if (!key.IsScalar() && !key.IsNull()) Fail("mapping keys must be scalars", key.Mark());
          if (key.IsScalar()) Note(key);
          std::string name = key.IsNull() ? std::string() : key.Scalar();
          out[name] = Convert(text, kv.second, depth + 1);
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
  // The parser recurses a level a node: a document nesting past the limit is refused before it
  // parses, where the level too many opens.
  if (const size_t deep = NestingCount(text, kMaxYamlDepth).DeeperThanLimit(); deep != std::string_view::npos) {
    ThrowTooDeep(text, deep);
  }
  std::vector<YAML::Node> docs;
  try {
    docs = YAML::LoadAll(std::string(text));
  } catch (const YAML::DeepRecursion& e) {
    // A shape the count above reads as shallower than the parser does ("[a: [b: ...]]", each pair a
    // mapping of its own): refused all the same, where the parser gave up.
    int64_t line, column, chars;
    Locate(text, BomLength(text) + static_cast<size_t>(std::max(e.mark.pos, 0)), &line, &column, &chars);
    throw NestingError(LimitWords() + ", and the document nests past that by " + Place(line, column, chars), line,
                       column, e.mark.pos);
  } catch (const YAML::Exception& e) {
    Fail(e.msg, e.mark);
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
