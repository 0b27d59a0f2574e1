/*
 * Picks out the parts of a text that may hold JSON: the whole text, its fenced blocks and the
 * first balanced object or array. CandidatePayloads gathers them in that order, with Trim and the
 * white-space helpers cleaning the edges of the first two. Nothing is parsed here, so a candidate
 * need not be valid JSON. Every result is a view into the caller's text, which must outlive it.
 */
#include "lib/structured/candidates.hpp"

#include <cstdint>

namespace qo::structured {
namespace {

// Length of the UTF-8 white-space character at text[i], or 0 when there is none.
std::size_t SpaceAt(std::string_view text, std::size_t i) {
  // Without the unsigned cast, bytes from 0x80 up could turn negative where char is signed, and
  // the comparisons below would miss them.
  auto byte = [&](std::size_t k) -> unsigned { return static_cast<unsigned char>(text[k]); };
  unsigned c = byte(i);
  if ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20)) return 1;
  if (c < 0x80) return 0;
  if (c == 0xC2 && i + 1 < text.size()) {
    unsigned d = byte(i + 1);
    return (d == 0x85 || d == 0xA0) ? 2 : 0;
  }
  // The remaining spaces take three bytes, so one cut short by the end of the text counts as no
  // space.
  if (i + 2 >= text.size()) return 0;
  std::uint32_t cp = 0;
  if ((c & 0xF0) == 0xE0) {
    cp = ((c & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
  } else {
    return 0;
  }
  bool space = cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
               cp == 0x205F || cp == 0x3000;
  return space ? 3 : 0;
}

// Length of the white-space character that ends just before `end`, or 0.
std::size_t SpaceBefore(std::string_view text, std::size_t end) {
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    std::size_t start = end - len;
    // Only a lead byte (not a continuation byte) can start a character.
    if ((static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) continue;
    // The lengths must agree for the character to end exactly at `end`: for C2 A0, length 1 lands
    // on a continuation byte and length 2 matches.
    return SpaceAt(text, start) == len ? len : 0;
  }
  return 0;
}

constexpr std::string_view kFence = "```";

}  // namespace

std::string_view Trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t n = SpaceAt(text, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = text.size();
  // Stopping at `begin` keeps the subtraction below from wrapping; text that is all white space
  // yields an empty view.
  while (end > begin) {
    std::size_t n = SpaceBefore(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

std::string_view FirstBalancedJson(std::string_view text) {
  std::size_t start = text.find_first_of("{[");
  if (start == std::string_view::npos) return {};
  const char opener = text[start];
  const char closer = opener == '{' ? '}' : ']';
  // Depth follows only the opener's own kind of bracket, and brackets inside strings are ignored:
  // {"a":"}"} ends at its last brace, not at the quoted one.
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == opener) {
      ++depth;
    } else if (c == closer) {
      if (--depth == 0) return text.substr(start, i - start + 1);
    }
  }
  return {};
}

std::vector<std::string_view> FencedBlocks(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (true) {
    std::size_t open = text.find(kFence, pos);
    if (open == std::string_view::npos) break;
    std::size_t body = open + kFence.size();
    if (text.substr(body, 4) == "json") body += 4;
    while (body < text.size()) {
      std::size_t n = SpaceAt(text, body);
      if (n == 0) break;
      body += n;
    }
    std::size_t close = text.find(kFence, body);
    if (close == std::string_view::npos) {
      // No closing fence after this opening one: the search goes on one character later, as a
      // regular-expression scan would (it cannot succeed, but an overlapping opener is tried).
      pos = open + 1;
      continue;
    }
    out.push_back(Trim(text.substr(body, close - body)));
    // Resuming after the closing fence keeps it from being read as the next opener.
    pos = close + kFence.size();
  }
  return out;
}

// Duplicates are kept: a text that is just one fenced {"a":1} yields the whole text, then {"a":1}
// twice, from the block and from the balanced scan.
std::vector<std::string_view> CandidatePayloads(std::string_view text) {
  std::vector<std::string_view> out;
  std::string_view whole = Trim(text);
  if (!whole.empty()) out.push_back(whole);
  for (std::string_view block : FencedBlocks(text)) {
    if (!block.empty()) out.push_back(block);
  }
  std::string_view balanced = FirstBalancedJson(text);
  if (!balanced.empty()) out.push_back(balanced);
  return out;
}

}  // namespace qo::structured
