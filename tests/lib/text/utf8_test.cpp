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

// An excerpt never ends inside a character: a cut that would split one ends before it, so the
// excerpt decodes; bytes that are not UTF-8 count one a character and are kept as they are.
TEST(Excerpt, CutsWhereACharacterEnds) {
  const std::string e_acute = "\xC3\xA9", euro = "\xE2\x82\xAC", grin = "\xF0\x9F\x98\x80";
  struct Case {
    std::string text;
    std::size_t max_bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"short", 200, "short"},
      {"exact", 5, "exact"},
      {"abcdef", 3, "abc..."},
      {"", 0, ""},
      {"abc", 0, "..."},
      {grin, 0, "..."},
      {"ab" + e_acute, 3, "ab..."},             // the cut falls inside a two-byte character
      {"ab" + e_acute + "c", 4, "ab" + e_acute + "..."},
      {"a" + euro + "b", 2, "a..."},            // inside a three-byte character, either byte
      {"a" + euro + "b", 3, "a..."},
      {"a" + euro + "b", 4, "a" + euro + "..."},
      {"a" + grin + "b", 4, "a..."},            // inside a four-byte character
      {grin + grin, 7, grin + "..."},
      {"ab\xFF\xFE" "cd", 3, "ab\xFF..."},      // malformed bytes: one a character, kept
      {"a\x80\x80\x80\x80", 3, "a\x80\x80..."},  // stray continuation bytes are no character's tail
      {"a\xE2\x82" "bc", 3, "a\xE2\x82..."},     // a truncated sequence: each byte alone
      {"a\xED\xA0\x80z", 3, "a\xED\xA0..."},    // a surrogate's three bytes are no character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Excerpt(c.text, c.max_bytes), c.expected) << c.text << " at " << c.max_bytes;
    EXPECT_LE(ExcerptLength(c.text, c.max_bytes), c.max_bytes);
  }
}

// The excerpt of valid UTF-8 is valid UTF-8 at every cut.
TEST(Excerpt, ValidTextStaysValidAtEveryCut) {
  const std::string text = "x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80y\xC3\xA9";
  for (std::size_t n = 0; n <= text.size() + 1; ++n) {
    const std::size_t kept = ExcerptLength(text, n);
    EXPECT_LE(kept, n);
    EXPECT_EQ(ToValidUtf8(text.substr(0, kept)), text.substr(0, kept)) << n;
  }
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
