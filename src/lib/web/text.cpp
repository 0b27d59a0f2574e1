/*
 * Widens each byte from 0x80 up into two UTF-8 bytes, so 0xE9 becomes 0xC3 0xA9, while ASCII
 * passes unchanged.
 */
#include "lib/web/text.hpp"

namespace qo::web {

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

}  // namespace qo::web
