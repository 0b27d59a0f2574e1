// Locale-free character and string helpers for ASCII text, and the two locale-sensitive needs of
// the C library (a "C" locale for strtod_l) and of UTF-8 checking, in one place. The ASCII
// functions touch only the 128 ASCII code points and leave every other byte as it is, whatever
// the process locale (std::tolower and std::isspace read it).
//
// Concurrency: every function is pure or reads immutable process-wide state; any thread, no GIL.
#pragma once

#include <locale.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace qo {

constexpr bool AsciiIsUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool AsciiIsLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool AsciiIsAlpha(char c) { return AsciiIsUpper(c) || AsciiIsLower(c); }
constexpr bool AsciiIsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool AsciiIsAlnum(char c) { return AsciiIsAlpha(c) || AsciiIsDigit(c); }
// The value of hexadecimal digit `c` (either case), or -1 for any other byte.
constexpr int AsciiHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Space, tab, line feed, vertical tab, form feed and carriage return (the C locale's isspace).
constexpr bool AsciiIsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr char AsciiToLower(char c) { return AsciiIsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// `s` with ASCII letters lower-cased; other bytes, UTF-8 included, unchanged.
std::string AsciiStrToLower(std::string_view s);
void AsciiStrToLowerInPlace(std::string& s);

// True when `a` and `b` are equal once ASCII letters are lower-cased.
constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiToLower(a[i]) != AsciiToLower(b[i])) return false;
  }
  return true;
}

// The "C" locale, made once; for strtod_l and the other *_l functions, whose results must not
// depend on the locale the host application set.
locale_t CLocale();

// The length of the well-formed UTF-8 sequence that `text` begins with (1 for an ASCII byte), or 0
// when its first byte begins none: an overlong form, a surrogate, a code point above U+10FFFF, a
// stray continuation byte, or a sequence the end of `text` cuts short (RFC 3629's table).
// REQUIRES: !text.empty().
inline size_t Utf8SequenceLength(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char b = p[0];
  if (b < 0x80) return 1;
  // The sequence's length and the range its second byte must fall in.
  size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < len || p[1] < lo || p[1] > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
  }
  return len;
}

// The offset of the first byte of `text` that does not begin a well-formed UTF-8 sequence (see
// Utf8SequenceLength), or npos when all of `text` is well-formed. The offset is the one Python's
// strict UTF-8 decoder reports as the error's start.
size_t FirstBadUtf8(std::string_view text);

// Whether all of `text` is well-formed UTF-8.
inline bool IsUtf8(std::string_view text) { return FirstBadUtf8(text) == std::string_view::npos; }

// Standard base64 (RFC 4648 alphabet, '=' padding) of `data`.
std::string Base64Encode(std::string_view data);

}  // namespace qo
