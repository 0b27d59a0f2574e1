#include "lib/text/words.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qo::text {
namespace {

using V = std::vector<std::string>;

struct Case {
  std::string text;
  V words;
};

class WordsTest : public ::testing::TestWithParam<Case> {};

TEST_P(WordsTest, LowerCasedRunsOfWordCharacters) {
  const Case& c = GetParam();
  EXPECT_EQ(Words(c.text), c.words);
  // The views over the lower-cased text are the same words.
  std::string lowered = Lower(c.text);
  V viewed;
  for (std::string_view w : WordViews(lowered)) viewed.emplace_back(w);
  EXPECT_EQ(viewed, c.words);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, WordsTest,
    ::testing::Values(
        Case{"NASA's budget", {"nasa", "s", "budget"}}, Case{"__init__ x-y 42", {"__init__", "x", "y", "42"}},
        Case{"What's RAG?", {"what", "s", "rag"}}, Case{"", {}}, Case{"!?  ...", {}},
        // A combining mark is not a word character; a precomposed letter is.
        Case{"Cafe\xCC\x81 caf\xC3\xA9", {"cafe", "caf\xC3\xA9"}},
        // Numbers of any type are word characters; U+2160 lower-cases to U+2170.
        Case{"x\xC2\xB2 \xE2\x85\xA0", {"x\xC2\xB2", "\xE2\x85\xB0"}},
        Case{"\xE5\xA4\xA9\xE6\xB0\x94", {"\xE5\xA4\xA9\xE6\xB0\x94"}},
        // Full lower-casing: sharp s stays, final sigma in context, dotted capital I to i + U+0307.
        Case{"STRA\xC3\x9F" "E \xCE\x9F\xCE\xA3", {"stra\xC3\x9F" "e", "\xCE\xBF\xCF\x82"}},
        Case{"\xC4\xB0x", {"i", "x"}},
        // Malformed bytes (a lone surrogate's three bytes, a stray continuation byte) end a run.
        Case{"ab\xED\xA0\x80" "cd", {"ab", "cd"}}, Case{"a\x80" "b", {"a", "b"}},
        Case{std::string("a\0b", 3), {"a", "b"}}));

}  // namespace
}  // namespace qo::text
