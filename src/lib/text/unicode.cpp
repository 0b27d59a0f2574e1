#include "lib/text/unicode.hpp"

#include <cstddef>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include "lib/text/quoted.hpp"

namespace qo::text {

namespace {

// ICU's case map for the root locale: full mappings, final sigma in context. Read-only after
// creation, so shared by all threads.
const UCaseMap* RootCaseMap() {
  static const UCaseMap* map = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", 0, &status);
    return U_FAILURE(status) ? nullptr : m;
  }();
  return map;
}

// The code point at byte `i` and the byte after it; malformed bytes read as U+FFFD (not space).
// The decoder indexes with a signed type: a 64-bit one holds any text's size.
char32_t Next(std::string_view s, std::size_t& i) {
  int64_t at = static_cast<int64_t>(i);
  UChar32 c;
  U8_NEXT(s.data(), at, static_cast<int64_t>(s.size()), c);
  i = static_cast<std::size_t>(at);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

}  // namespace

std::string Lower(std::string_view utf8) {
  std::string out;
  LowerInto(utf8, out);
  return out;
}

void LowerInto(std::string_view utf8, std::string& out) {
  // ASCII text (the common case) is lowered in the one pass that finds it is ASCII; the first byte
  // that is not hands the whole text to the full mapping, whose final sigma reads its context.
  const size_t n = utf8.size();
  out.resize(n);
  char* dst = out.data();
  const char* src = utf8.data();
  size_t i = 0;
  for (; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(src[i]);
    if (c >= 0x80) break;
    dst[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  }
  if (i == n) return;
  const UCaseMap* map = RootCaseMap();
  out.resize(n + n / 2 + 8);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t written = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), src,
                                           static_cast<int32_t>(n), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<size_t>(written));
      continue;
    }
    if (U_FAILURE(status)) break;
    out.resize(static_cast<size_t>(written));
    return;
  }
  out.assign(utf8);
}

bool IsSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
  if (c > 0x10FFFF) return false;
  UChar32 u = static_cast<UChar32>(c);
  if (u_charType(u) == U_SPACE_SEPARATOR) return true;
  UCharDirection d = u_charDirection(u);
  return d == U_WHITE_SPACE_NEUTRAL || d == U_BLOCK_SEPARATOR || d == U_SEGMENT_SEPARATOR;
}

bool IsWordChar(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  if (c > 0x10FFFF) return false;
  UChar32 u = static_cast<UChar32>(c);
  switch (u_charType(u)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return true;
    default:
      break;
  }
  return u_getIntPropertyValue(u, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::string_view StripSpace(std::string_view utf8) {
  const std::size_t n = utf8.size();
  std::size_t begin = 0;
  while (begin < n) {
    std::size_t i = begin;
    if (!IsSpace(Next(utf8, i))) break;
    begin = i;
  }
  std::size_t end = begin;
  for (std::size_t i = begin; i < n;) {
    if (!IsSpace(Next(utf8, i))) end = i;
  }
  return utf8.substr(begin, end - begin);
}

std::vector<std::string> SplitWhitespace(std::string_view utf8) {
  std::vector<std::string> words;
  std::u32string cps = DecodeUtf8(utf8);
  size_t i = 0;
  while (i < cps.size()) {
    while (i < cps.size() && IsSpace(cps[i])) ++i;
    size_t start = i;
    while (i < cps.size() && !IsSpace(cps[i])) ++i;
    if (i > start) words.push_back(EncodeUtf8(std::u32string_view(cps).substr(start, i - start)));
  }
  return words;
}

}  // namespace qo::text
