/*
 * Cuts a policy condition into field, operator and right-hand side, then classifies the right-hand
 * side by form. SplitCondition yields the pieces without judging them; ParseOperator,
 * SplitLiteralList, ClassifyLiteral and SplitPath each interpret one piece. White space is
 * recognised per code point through Next and Previous, so the cuts fall on code point boundaries
 * in well-formed text. The returned views point into the caller's text, which must outlive them.
 */
#include "lib/policy/condition_syntax.hpp"

#include <cstdint>

namespace qo::policy {
namespace {

// Decodes the code point at text[i] leniently (a malformed byte reads as itself) and advances i.
char32_t Next(std::string_view text, std::size_t& i) {
  auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  // A stray continuation byte or a byte from 0xF8 up gets length 1, which the next line treats as
  // malformed. Such input yields U+FFFD and consumes one byte, so scans always move forward.
  int len = b >= 0xF8 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  bool whole = len > 1 && i + len <= text.size();
  for (int k = 1; whole && k < len; ++k) whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
  if (!whole) {
    ++i;
    return 0xFFFD;
  }
  // The mask keeps the lead byte's payload: 0x1F for length 2, 0x0F for 3, 0x07 for 4. Bytes C2 A0
  // give 0x02, then 0x02 << 6 | 0x20 = 0xA0.
  char32_t c = b & (0xFF >> (len + 1));
  for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += len;
  return c;
}

// The code point that ends just before text[end], and where it starts.
char32_t Previous(std::string_view text, std::size_t end, std::size_t& start) {
  // Requires end > 0. The walk back passes at most three continuation bytes, the most a four-byte
  // sequence has.
  start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
  std::size_t i = start;
  char32_t c = Next(text, i);
  if (i != end) {  // not a well-formed sequence: step back one byte only
    start = end - 1;
    return 0xFFFD;
  }
  return c;
}

// The end of the run of white space starting at `i`.
std::size_t SkipSpace(std::string_view text, std::size_t i) {
  while (i < text.size()) {
    // Decoding advances a copy, so i stays in front of the first code point that does not belong
    // to the run.
    std::size_t j = i;
    if (!IsWhiteSpace(Next(text, j))) break;
    i = j;
  }
  return i;
}

// The end of the run of non-white space starting at `i`.
std::size_t SkipWord(std::string_view text, std::size_t i) {
  while (i < text.size()) {
    std::size_t j = i;
    if (IsWhiteSpace(Next(text, j))) break;
    i = j;
  }
  return i;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits with single underscores between two digits, from `i`; the end, or npos when none or bad.
std::size_t Digits(std::string_view s, std::size_t i) {
  if (i >= s.size() || !IsDigit(s[i])) return std::string_view::npos;
  ++i;
  while (i < s.size()) {
    if (IsDigit(s[i])) {
      ++i;
    } else if (s[i] == '_' && i + 1 < s.size() && IsDigit(s[i + 1])) {
      // Takes the underscore together with the digit after it. "1__2" therefore stops after "1",
      // and the caller sees leftover text.
      i += 2;
    } else {
      break;
    }
  }
  return i;
}

// Only `s` is folded, so `lower` must already be in lower case.
bool EqualsFolded(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1C && c <= 0x1F); }

}  // namespace

bool IsWhiteSpace(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view Trim(std::string_view text) {
  std::size_t begin = SkipSpace(text, 0);
  std::size_t end = text.size();
  // Stopping at begin handles text that is all white space: SkipSpace has already reached the end,
  // and the result is empty.
  while (end > begin) {
    std::size_t start;
    if (!IsWhiteSpace(Previous(text, end, start))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::optional<Operator> ParseOperator(std::string_view t) {
  if (t == "==") return Operator::kEq;
  if (t == "!=") return Operator::kNe;
  if (t == ">") return Operator::kGt;
  if (t == ">=") return Operator::kGe;
  if (t == "<") return Operator::kLt;
  if (t == "<=") return Operator::kLe;
  if (t == "in") return Operator::kIn;
  if (t == "not_in") return Operator::kNotIn;
  if (t == "contains") return Operator::kContains;
  return std::nullopt;
}

bool IsMembership(Operator op) { return op == Operator::kIn || op == Operator::kNotIn || op == Operator::kContains; }

ConditionPieces SplitCondition(std::string_view condition) {
  ConditionPieces p;
  p.trimmed = Trim(condition);
  std::string_view t = p.trimmed;
  if (t.empty()) return p;
  // The text is trimmed and not empty, so the field has at least one character. Pieces are
  // separated by white space alone: "a>=1" is a single field with count 1, while "a >= 1" gives
  // all three.
  std::size_t field_end = SkipWord(t, 0);
  p.field = t.substr(0, field_end);
  p.count = 1;
  std::size_t op_begin = SkipSpace(t, field_end);
  if (op_begin >= t.size()) return p;
  std::size_t op_end = SkipWord(t, op_begin);
  p.op = t.substr(op_begin, op_end - op_begin);
  p.count = 2;
  std::size_t rhs_begin = SkipSpace(t, op_end);
  if (rhs_begin >= t.size()) return p;
  // Takes everything that remains, so "tag in [x, y]" keeps "[x, y]" whole for SplitLiteralList.
  p.rhs = t.substr(rhs_begin);
  p.count = 3;
  return p;
}

NumberForm ClassifyNumber(std::string_view text) {
  for (char c : text) {
    // One non-ASCII byte anywhere decides the result before any trimming or parsing, leaving the
    // reading to the caller.
    if (static_cast<unsigned char>(c) >= 0x80) return NumberForm::kNonAscii;
  }
  std::size_t b = 0, e = text.size();
  while (b < e && IsAsciiSpace(text[b])) ++b;
  while (e > b && IsAsciiSpace(text[e - 1])) --e;
  std::string_view s = text.substr(b, e - b);
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::string_view rest = s.substr(i);
  // Tested after the sign is skipped, so "-inf" and "+NaN" are real too.
  if (EqualsFolded(rest, "inf") || EqualsFolded(rest, "infinity") || EqualsFolded(rest, "nan")) return NumberForm::kReal;
  constexpr auto npos = std::string_view::npos;
  std::size_t j = Digits(s, i);
  bool integer = true;
  if (j == npos) {  // no leading digits: a point and digits
    if (i >= s.size() || s[i] != '.') return NumberForm::kNone;
    j = Digits(s, i + 1);
    if (j == npos) return NumberForm::kNone;
    integer = false;
  } else if (j < s.size() && s[j] == '.') {
    integer = false;
    std::size_t k = Digits(s, j + 1);
    // Digits after the point are optional once there are digits before it: "1." is real. A lone
    // "." has neither and was refused above.
    j = k == npos ? j + 1 : k;
  }
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    integer = false;
    std::size_t k = j + 1;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    // An exponent needs digits, so "1e" and "1e+" are no numbers, while "1e5" is real even though
    // its value is whole.
    j = Digits(s, k);
    if (j == npos) return NumberForm::kNone;
  }
  // Leftover characters disqualify the text as a whole, as in "12px" or "1_".
  if (j != s.size()) return NumberForm::kNone;
  return integer ? NumberForm::kInteger : NumberForm::kReal;
}

Literal ClassifyLiteral(std::string_view token) {
  std::string_view t = Trim(token);
  // Quotes are tested first, so a quoted "true" or "12" stays text. The size test keeps a lone
  // quote character from serving as both its opening and closing mark.
  if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front()) {
    return {LiteralKind::kText, t.substr(1, t.size() - 2)};
  }
  if (EqualsFolded(t, "true")) return {LiteralKind::kTrue, t};
  if (EqualsFolded(t, "false")) return {LiteralKind::kFalse, t};
  switch (ClassifyNumber(t)) {
    case NumberForm::kInteger:
      return {LiteralKind::kInteger, t};
    case NumberForm::kReal:
      return {LiteralKind::kReal, t};
    case NumberForm::kNonAscii:
      // Words with non-ASCII letters land here too, so this kind does not promise a number.
      return {LiteralKind::kMaybeNumber, t};
    case NumberForm::kNone:
      break;
  }
  return {LiteralKind::kText, t};
}

std::vector<std::string_view> SplitLiteralList(std::string_view rhs) {
  std::string_view t = Trim(rhs);
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') t = t.substr(1, t.size() - 2);
  std::vector<std::string_view> items;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = t.find(',', start);
    std::string_view item = t.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // Dropping blank items makes "[]" an empty list and "a,,b" two items.
    if (!Trim(item).empty()) items.push_back(item);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return items;
}

std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> keys;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = path.find('.', start);
    if (dot == std::string_view::npos) {
      // The last key is added even when empty: "a." gives "a" and "", and an empty path gives one
      // empty key.
      keys.push_back(path.substr(start));
      return keys;
    }
    keys.push_back(path.substr(start, dot - start));
    start = dot + 1;
  }
}

}  // namespace qo::policy
