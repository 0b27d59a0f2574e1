/*
 * Parses plugin versions and tests them against constraints, following Python's rules for
 * integers, whitespace and regular expressions. Version components pass through DecimalOrThrow,
 * which turns a failed ParseDecimal into a VersionError. CheckConstraint parses the version, then
 * picks one form by its text: list, tilde, caret, operator or exact match. Lists call it again for
 * each piece. The views passed between helpers point into the caller's text, while errors own a
 * copy.
 */
#include "lib/plugins/semver.hpp"

#include <array>
#include <vector>

namespace qo::plugins {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Splits at every '.', empty parts included ("" gives one empty part).
std::vector<std::string_view> SplitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Fetches one dotted part without building a vector. *count tells a missing part from an empty
// one: index 2 of "1.2" gives an empty view with count 2, while index 2 of "1.2." gives an empty
// view with count 3.
std::string_view Piece(std::string_view s, size_t index, size_t* count) {
  size_t start = 0;
  size_t i = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (i == index) {
      *count = i + 1;
      return part;
    }
    if (dot == std::string_view::npos) {
      *count = i + 1;
      return {};
    }
    start = dot + 1;
    ++i;
  }
}

// (X, Y, 0) <= v < (X, Y + 1, 0), written without forming Y + 1.
bool InTilde(const Version& v, int64_t x, int64_t y) {
  // For x = 1 and y = 2, 1.2.9 passes and 1.3.0 does not. Comparing with <= also keeps y =
  // INT64_MAX from overflowing.
  if (v < Version{x, y, 0}) return false;
  return v.major < x || (v.major == x && v.minor <= y);
}

// (X, 0, 0) <= v < (X + 1, 0, 0).
bool InCaret(const Version& v, int64_t x) { return v >= Version{x, 0, 0} && v.major <= x; }

// The operator form "^(>=|<=|==|>|<)\s*(.+)$" with Python's re semantics: \s is Unicode
// whitespace, '.' stops at a line break, and '$' also matches before one final line break.
// Returns the operator's index in kOps and the operand, or nothing when the text does not match.
constexpr std::array<std::string_view, 5> kOps = {">=", "<=", "==", ">", "<"};

bool MatchOperator(std::string_view c, size_t* op, std::string_view* operand) {
  // Two-character operators are tried before their one-character prefixes, otherwise ">=1.0" would
  // match ">" with operand "=1.0". A failed attempt moves on as regex alternation does: a bare
  // ">=" has no operand, so it matches ">" with operand "=".
  for (size_t i = 0; i < kOps.size(); ++i) {
    if (c.substr(0, kOps[i].size()) != kOps[i]) continue;
    std::string_view body = c.substr(kOps[i].size());
    if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
    // Greedy whitespace, then an operand of at least one character without a line break.
    size_t pos = 0;
    size_t last_space = std::string_view::npos;  // start of the last whitespace character taken
    size_t len = 0;
    while (pos < body.size() && IsPySpaceAt(body.substr(pos), &len)) {
      last_space = pos;
      pos += len;
    }
    std::string_view rest = body.substr(pos);
    // In ">= " the whitespace run takes everything, so the operand becomes " ". The text still
    // counts as an operator form, and ParseSemver then rejects the operand.
    if (rest.empty()) {
      // Give the last whitespace character back to the operand, unless it is a line break.
      if (last_space == std::string_view::npos || body[last_space] == '\n') continue;
      rest = body.substr(last_space);
    }
    if (rest.find('\n') != std::string_view::npos) continue;
    *op = i;
    *operand = rest;
    return true;
  }
  return false;
}

}  // namespace

// *len is meaningful only when the result is true: an ASCII character that is not whitespace also
// sets it, and other failures leave it alone.
bool IsPySpaceAt(std::string_view s, size_t* len, Spaces set) {
  if (s.empty()) return false;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    *len = 1;
    return (b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20 || (set == Spaces::kStr && b0 >= 0x1C && b0 <= 0x1F);
  }
  // Reads 0 past the end, so a truncated sequence matches none of the patterns below.
  auto at = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; };
  if (b0 == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) {
    *len = 2;
    return true;
  }
  if (b0 == 0xE1 && at(1) == 0x9A && at(2) == 0x80) {  // U+1680
    *len = 3;
    return true;
  }
  if (b0 == 0xE2 && at(1) == 0x80) {  // U+2000..U+200A, U+2028, U+2029, U+202F
    const unsigned char b2 = at(2);
    if ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) {
      *len = 3;
      return true;
    }
  }
  if (b0 == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) {  // U+205F
    *len = 3;
    return true;
  }
  if (b0 == 0xE3 && at(1) == 0x80 && at(2) == 0x80) {  // U+3000
    *len = 3;
    return true;
  }
  return false;
}

std::string_view StripPySpace(std::string_view s, Spaces set) {
  size_t len = 0;
  while (IsPySpaceAt(s, &len, set)) s.remove_prefix(len);
  // Trailing: walk back to the start of the last UTF-8 sequence and test it.
  while (!s.empty()) {
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    // The sequence must end exactly at the end of the text. For a space followed by a stray 0x80
    // byte, start lands on the space with len 1, and without the second test the stray byte would
    // be removed.
    if (!IsPySpaceAt(s.substr(start), &len, set) || start + len != s.size()) break;
    s.remove_suffix(len);
  }
  return s;
}

std::optional<int64_t> ParseDecimal(std::string_view text, bool* too_large) {
  if (too_large != nullptr) *too_large = false;
  std::string_view s = StripPySpace(text, Spaces::kInt);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Requiring a digit at both ends rules out leading and trailing underscores, a second sign and a
  // sign on its own.
  if (s.empty() || !IsDigit(s[0]) || !IsDigit(s.back())) return std::nullopt;
  // Magnitude accumulated as unsigned so that the most negative value still fits.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t value = 0;
  bool overflow = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      if (!IsDigit(s[i + 1])) return std::nullopt;  // s ends in a digit, so i + 1 exists
      continue;
    }
    if (!IsDigit(c)) return std::nullopt;
    const auto d = static_cast<uint64_t>(c - '0');
    // Tests value * 10 + d > limit without overflowing. For positive input with value
    // 922337203685477580, d = 7 fits, but d = 8 compares against 922337203685477579 and overflows.
    if (value > (limit - d) / 10) overflow = true;
    // The scan goes on after an overflow, so a bad character further along still makes the text a
    // non-number instead of one that is too large.
    if (!overflow) value = value * 10 + d;
  }
  if (overflow) {
    if (too_large != nullptr) *too_large = true;
    return std::nullopt;
  }
  // A magnitude of 2^63 has no positive int64_t counterpart to negate, so it maps to INT64_MIN
  // directly.
  if (negative) return value == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(value);
  return static_cast<int64_t>(value);
}

int64_t DecimalOrThrow(std::string_view text) {
  bool too_large = false;
  std::optional<int64_t> v = ParseDecimal(text, &too_large);
  if (!v) {
    throw VersionError(too_large ? VersionError::Kind::kTooLarge : VersionError::Kind::kNotInteger,
                       std::string(text));
  }
  return *v;
}

Version ParseSemver(std::string_view version) {
  std::vector<std::string_view> parts = SplitDots(version);
  // "1.2" becomes 1.2.0, whereas "1" keeps one part and is refused below.
  if (parts.size() == 2) parts.push_back("0");
  if (parts.size() != 3) throw VersionError(VersionError::Kind::kInvalidSemver, std::string(version));
  Version v;
  v.major = DecimalOrThrow(parts[0]);
  v.minor = DecimalOrThrow(parts[1]);
  v.patch = DecimalOrThrow(parts[2]);
  return v;
}

Version ParseEngineVersion(std::string_view version) {
  int64_t out[3] = {0, 0, 0};
  for (size_t i = 0; i < 3; ++i) {
    size_t count = 0;
    std::string_view part = Piece(version, i, &count);
    // Checked per part, so the first problem from the left decides the error: "1.x" fails as
    // kNotInteger at "x" before the absent third part is noticed.
    if (count <= i) throw VersionError(VersionError::Kind::kMissingPart, std::string(version));
    out[i] = DecimalOrThrow(part);
  }
  return {out[0], out[1], out[2]};
}

bool CheckConstraint(std::string_view version, std::string_view constraint) {
  // These two forms accept every version text, even one that ParseSemver would reject.
  if (constraint == "*" || constraint.empty()) return true;
  // Parsed before the form is known, so a malformed version throws even where only the exact text
  // comparison at the end would apply.
  const Version v = ParseSemver(version);
  if (constraint.find(',') != std::string_view::npos) {
    for (std::string_view piece : [&] {
           std::vector<std::string_view> pieces;
           size_t start = 0;
           while (true) {
             size_t comma = constraint.find(',', start);
             pieces.push_back(constraint.substr(start, comma == std::string_view::npos ? comma : comma - start));
             if (comma == std::string_view::npos) break;
             start = comma + 1;
           }
           return pieces;
         }()) {
      // Pieces are tested left to right and the first failure ends the list, so a malformed later
      // piece throws only if the earlier ones passed. An empty piece passes.
      if (!CheckConstraint(version, StripPySpace(piece))) return false;
    }
    return true;
  }
  if (constraint[0] == '~') {
    std::vector<std::string_view> pieces = SplitDots(constraint.substr(1));
    const int64_t x = DecimalOrThrow(pieces[0]);
    // "~1" reads as "~1.0" and covers 1.0.x; parts after the second are not read.
    const int64_t y = pieces.size() >= 2 ? DecimalOrThrow(pieces[1]) : 0;
    return InTilde(v, x, y);
  }
  if (constraint[0] == '^') {
    size_t count = 0;
    // Only the major part is read, so "^1.4" tests 1.0.0 <= v < 2.0.0.
    const int64_t x = DecimalOrThrow(Piece(constraint.substr(1), 0, &count));
    return InCaret(v, x);
  }
  size_t op = 0;
  std::string_view operand;
  if (MatchOperator(constraint, &op, &operand)) {
    // The operand may have two parts: "==1.0" accepts version 1.0.0.
    const Version t = ParseSemver(operand);
    switch (op) {
      case 0: return v >= t;
      case 1: return v <= t;
      case 2: return v == t;
      case 3: return v > t;
      default: return v < t;
    }
  }
  // Compares text, not numbers: the constraint "1.0" does not accept version "1.0.0".
  return version == constraint;
}

}  // namespace qo::plugins
