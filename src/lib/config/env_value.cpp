/*
 * Turns text into a typed EnvValue by trying boolean words, then an integer, then a float, and
 * leaves the kind at kText when none fits. Both number parsers trim with StripPythonWhitespace and
 * then read through ScanDigits, which drops underscores as it copies; each accepts the text only
 * if nothing is left over. The boolean words are compared with the untrimmed text, so "1" gives
 * true but " 1 " gives the integer 1.
 */
#include "lib/config/env_value.hpp"

#include "lib/strings/ascii.hpp"

#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <charconv>
#include <cmath>

namespace qo::config {
namespace {

// Length of the white-space character (as Python's str.isspace sees it) that starts at `s`, or 0.
size_t SpaceAt(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  // Besides tab to carriage return and the space, Python counts the separators 0x1c to 0x1f as
  // white space.
  if ((c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20)) return 1;
  if (c == 0xc2 && s.size() >= 2) {
    unsigned char d = static_cast<unsigned char>(s[1]);
    return (d == 0x85 || d == 0xa0) ? 2 : 0;
  }
  if (s.size() >= 3) {
    unsigned char d = static_cast<unsigned char>(s[1]);
    unsigned char e = static_cast<unsigned char>(s[2]);
    if (c == 0xe1 && d == 0x9a && e == 0x80) return 3;                 // U+1680
    if (c == 0xe2 && d == 0x80 && (e <= 0x8a || e == 0xa8 || e == 0xa9 || e == 0xaf)) {
      return 3;                                                         // U+2000..200A, 2028, 2029, 202F
    }
    if (c == 0xe2 && d == 0x81 && e == 0x9f) return 3;                 // U+205F
    if (c == 0xe3 && d == 0x80 && e == 0x80) return 3;                 // U+3000
  }
  return 0;
}

// Length of the white-space character that ends at the end of `s`, or 0.
size_t SpaceBefore(std::string_view s) {
  for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    std::string_view tail = s.substr(s.size() - len);
    // The character must fill the tail exactly. Text ending in C2 A0 fails with the one-byte tail
    // A0 and matches with two bytes; a tail " x" starts with a one-byte space, so it is rejected.
    if (SpaceAt(tail) == len) return len;
  }
  return 0;
}

// Digits with single underscores between them. Appends the digits (without underscores) to `out`
// and returns the length consumed, or 0 when `s` does not start with a digit.
size_t ScanDigits(std::string_view s, std::string* out) {
  size_t i = 0;
  if (i >= s.size() || !AsciiIsDigit(s[i])) return 0;
  while (i < s.size()) {
    if (AsciiIsDigit(s[i])) {
      out->push_back(s[i]);
      // An underscore is consumed only when a digit follows. "1_000" is read whole, while "1__0"
      // and "1_" stop after the first digit and the caller sees the rest.
      ++i;
    } else if (s[i] == '_' && i + 1 < s.size() && AsciiIsDigit(s[i + 1])) {
      ++i;
    } else {
      break;
    }
  }
  return i;
}

}  // namespace

// The result is a view into the characters of `text`, so it must not outlive them. Text of white
// space alone gives an empty view.
std::string_view StripPythonWhitespace(std::string_view text) {
  while (size_t n = SpaceAt(text)) text.remove_prefix(n);
  while (size_t n = SpaceBefore(text)) text.remove_suffix(n);
  return text;
}

std::optional<std::string> ParsePythonIntDigits(std::string_view text) {
  std::string_view s = StripPythonWhitespace(text);
  std::string out;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    if (s[0] == '-') out.push_back('-');
    s.remove_prefix(1);
  }
  std::string digits;
  size_t used = ScanDigits(s, &digits);
  if (used == 0 || used != s.size()) return std::nullopt;
  size_t first = digits.find_first_not_of('0');
  // All digits are zero: the sign already in `out` is dropped, so "-000" gives "0".
  if (first == std::string::npos) return std::string("0");
  out.append(digits, first, std::string::npos);
  return out;
}

std::optional<double> ParsePythonFloat(std::string_view text) {
  std::string_view s = StripPythonWhitespace(text);
  bool negative = false;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (EqualsIgnoreCase(body, "inf") || EqualsIgnoreCase(body, "infinity")) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (EqualsIgnoreCase(body, "nan")) return negative ? -std::nan("") : std::nan("");
  // digits [. [digits]] | . digits ; then an optional exponent.
  std::string clean = negative ? "-" : "";
  // `clean` collects the number without underscores, at which strtod would stop: "-1_0.5e3"
  // becomes "-10.5e3".
  size_t i = ScanDigits(body, &clean);
  bool any_digits = i > 0;
  if (i < body.size() && body[i] == '.') {
    clean.push_back('.');
    ++i;
    size_t frac = ScanDigits(body.substr(i), &clean);
    // Digits on one side of the point are enough: "5." and ".5" pass, "." does not.
    any_digits = any_digits || frac > 0;
    i += frac;
  }
  if (!any_digits) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    clean.push_back('e');
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) clean.push_back(body[i++]);
    size_t exp = ScanDigits(body.substr(i), &clean);
    // An exponent mark needs at least one digit after it, so "1e" and "1e+" do not parse.
    if (exp == 0) return std::nullopt;
    i += exp;
  }
  if (i != body.size()) return std::nullopt;
  // strtod rounds correctly and gives +-HUGE_VAL or 0 on overflow and underflow, as Python does.
  return strtod_l(clean.c_str(), nullptr, CLocale());
}

EnvValue CastEnvValue(std::string_view text) {
  EnvValue v;
  std::string lower = AsciiStrToLower(text);
  // Tested before the integer rule, so "1" gives true while "01" and "+1" give the integer 1.
  if (lower == "true" || lower == "1" || lower == "yes") {
    v.kind = EnvValue::Kind::kBool;
    v.boolean = true;
    return v;
  }
  if (lower == "false" || lower == "0" || lower == "no") {
    v.kind = EnvValue::Kind::kBool;
    v.boolean = false;
    return v;
  }
  if (std::optional<std::string> digits = ParsePythonIntDigits(text)) {
    v.kind = EnvValue::Kind::kInt;
    const char* first = digits->data();
    const char* last = first + digits->size();
    auto [ptr, ec] = std::from_chars(first, last, v.integer);
    // The digits are already normalised, so this fails only on a value outside 64 bits, such as
    // 9223372036854775808. `integer` then keeps its 0 and `digits` carries the value.
    if (ec != std::errc() || ptr != last) {
      v.big = true;
      v.digits = std::move(*digits);
    }
    return v;
  }
  if (std::optional<double> real = ParsePythonFloat(text)) {
    v.kind = EnvValue::Kind::kFloat;
    v.real = *real;
    return v;
  }
  // The kind is still kText. The text itself is not copied into the result, so the caller must
  // keep it.
  return v;
}

}  // namespace qo::config
