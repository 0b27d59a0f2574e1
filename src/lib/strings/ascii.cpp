/*
 * Small ASCII, UTF-8 and base64 helpers that keep no state between calls except one locale handle,
 * made on first use and then shared.
 */
#include "lib/strings/ascii.hpp"

#include <cstdint>
#include <cstring>

namespace qo {

std::string AsciiStrToLower(std::string_view s) {
  std::string out(s);
  AsciiStrToLowerInPlace(out);
  return out;
}

void AsciiStrToLowerInPlace(std::string& s) {
  for (char& c : s) c = AsciiToLower(c);
}

locale_t CLocale() {
  // A function-local static is initialised once even when threads race here; the handle is never
  // freed, so callers may keep it.
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

size_t FirstBadUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      // The mask tests the top bit of all eight bytes, so byte order does not matter; a hit leaves
      // the word to the single steps below.
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i == n) break;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const size_t len = Utf8SequenceLength(text.substr(i));
    if (len == 0) return i;
    i += len;
  }
  return std::string_view::npos;
}

std::string Base64Encode(std::string_view data) {
  static constexpr char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const size_t n = data.size();
  for (size_t i = 0; i < n; i += 3) {
    // Absent bytes count as zero: "M" alone gives 0x4D0000, indexes 19 and 16, hence "TQ==".
    const uint32_t v = static_cast<uint32_t>(bytes[i]) << 16 | (i + 1 < n ? static_cast<uint32_t>(bytes[i + 1]) << 8 : 0) |
                       (i + 2 < n ? bytes[i + 2] : 0);
    out += kTable[(v >> 18) & 63];
    out += kTable[(v >> 12) & 63];
    out += i + 1 < n ? kTable[(v >> 6) & 63] : '=';
    out += i + 2 < n ? kTable[v & 63] : '=';
  }
  return out;
}

}  // namespace qo
