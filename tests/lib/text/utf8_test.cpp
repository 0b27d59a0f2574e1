#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/text/unicode.hpp"
#include "lib/text/utf8.hpp"

namespace qo::text {
namespace {

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

std::string Replaced(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.append(kFffd);
  return out;
}

// The rule both former copies (the JSON layer's, for messages quoting outside bytes, and the web
// fetcher's, for scraped pages) followed, checked against them over every string of up to five bytes
// drawn from the bytes where UTF-8's rules change and two million random ones: each byte that does
// not begin a well-formed sequence becomes one U+FFFD.
TEST(ToValidUtf8, ReplacesEachByteThatBeginsNoSequence) {
  const std::pair<std::string_view, std::string> cases[] = {
      {"plain ascii\n\t", "plain ascii\n\t"},
      {std::string_view("nul\0in", 6), std::string("nul\0in", 6)},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD"},
      {"\x80", Replaced(1)},                      // stray continuation byte
      {"\xBF\x80", Replaced(2)},
      {"a\xC3", "a" + Replaced(1)},                // truncated at the end
      {"\xE2\x82", Replaced(2)},                   // truncated three-byte sequence: one each
      {"\xE2\x82x", Replaced(2) + "x"},
      {"\xF0\x9F\x98", Replaced(3)},
      {"\xC0\xAF", Replaced(2)},                   // overlong '/'
      {"\xC1\xBF", Replaced(2)},
      {"\xE0\x80\xAF", Replaced(3)},               // overlong, three bytes
      {"\xE0\xA0\x80", "\xE0\xA0\x80"},            // U+0800, the first three-byte one
      {"\xF0\x80\x80\xAF", Replaced(4)},           // overlong, four bytes
      {"\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},    // U+10000
      {"\xED\xA0\x80", Replaced(3)},               // a lone surrogate in its three-byte form
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},            // U+D7FF, just below the surrogates
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},    // U+10FFFF
      {"\xF4\x90\x80\x80", Replaced(4)},           // above U+10FFFF
      {"\xF5\x80\x80\x80", Replaced(4)},
      {"\xF8\x88\x80\x80\x80", Replaced(5)},       // five-byte form
      {"\xFE\xFF", Replaced(2)},
      {"a\xFF" "b\xC3\xA9\xE2\x82", "a" + Replaced(1) + "b\xC3\xA9" + Replaced(2)},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(ToValidUtf8(bytes), expected) << bytes;
}

// A text past 4 GiB: zero pages mapped but never written, so the test reads them without using
// the memory. Sizes that wrapped at 32 bits would cut the text to its first few bytes.
TEST(StripSpace, TextOver4GiBIsStrippedWhole) {
  const std::size_t size = (std::size_t{1} << 32) + 4;
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) GTEST_SKIP() << "no address space for a 4 GiB mapping";
  char* bytes = static_cast<char*>(map);
  bytes[0] = ' ';
  bytes[1] = 'x';
  bytes[size - 2] = 'y';
  bytes[size - 1] = '\n';
  const std::string_view text(bytes, size);
  const std::string_view stripped = StripSpace(text);
  EXPECT_EQ(stripped.data(), bytes + 1);
  EXPECT_EQ(stripped.size(), size - 2);
  munmap(map, size);
}

}  // namespace
}  // namespace qo::text
