/*
 * Repairs and shortens outside text, stepping through it one well-formed UTF-8 sequence or one
 * malformed byte at a time. SequenceLength returns 0 for a malformed byte, and each loop turns
 * that into a step of one byte, so it always moves on.
 */
#include "lib/text/utf8.hpp"

#include <algorithm>
#include <cstddef>

#include "lib/strings/ascii.hpp"

namespace qo::text {
namespace {

// The length of the well-formed sequence at s[i], or 0 when the byte there begins none.
std::size_t SequenceLength(std::string_view s, std::size_t i) { return Utf8SequenceLength(s.substr(i)); }

}  // namespace

std::string ToValidUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // A run of ASCII goes in one append.
    std::size_t j = i;
    while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
    out.append(bytes, i, j - i);
    i = j;
    if (i == bytes.size()) break;
    const std::size_t len = SequenceLength(bytes, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes, i, len);
      i += len;
    }
  }
  return out;
}

std::size_t ExcerptLength(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text.size();
  std::size_t i = 0;
  while (i < max_bytes) {
    const std::size_t len = std::max<std::size_t>(SequenceLength(text, i), 1);
    // With max_bytes 5, a three-byte character at offset 4 would end at 7, so the cut stays at 4.
    if (i + len > max_bytes) break;
    i += len;
  }
  return i;
}

std::string Excerpt(std::string_view text, std::size_t max_bytes) {
  const std::size_t kept = ExcerptLength(text, max_bytes);
  std::string out(text.substr(0, kept));
  // The dots come on top of max_bytes, so the result can exceed it by three bytes.
  if (kept < text.size()) out += "...";
  return out;
}

}  // namespace qo::text
