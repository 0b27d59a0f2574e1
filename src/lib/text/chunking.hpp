// Chunking kernels of knowledge ingest. Texts are sequences of Unicode code points (std::u32string)
// so that every size, position and overlap counts characters. White space is Python's str.isspace()
// set (the "\s" of Python's re module for str patterns); "trim" strips it from both ends.
//
// The splitters follow the regular expressions of the ingest pipeline exactly:
//   paragraphs  "\n\s*\n"            sentences  "(?<=[.!?])\s+"
//   headers     "^(#{1,6})\s+(.+)$" (multi-line: "^" after a line feed, "$" before one)
//
// Concurrency: pure functions; any thread, no Python.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/tools/text.hpp"  // IsSpace: the host's str.isspace()

namespace qo::text {

using Text = std::u32string;
using TextView = std::u32string_view;

TextView Trim(TextView s);

// The window starts of the fixed-size strategy: 0, step, 2*step, ... below max(len, 1), where step
// is size - overlap, or size when that is not positive. Throws std::invalid_argument when the step
// is 0.
std::vector<std::size_t> WindowStarts(std::size_t length, int64_t size, int64_t overlap);

// The recursive splitter: the text itself when it fits; else paragraphs, sentences packed with one
// space, and words packed with one space, each piece at most max_size (a longer word stands alone).
std::vector<Text> RecursiveSplit(TextView text, int64_t max_size);

// Sections at Markdown headers, each bounded by max_size through the recursive splitter (a cut
// section's pieces each get the header line and a blank line in front).
std::vector<Text> MarkdownHeaderSplit(TextView text, int64_t max_size);

// Every segment after the first gets the last `overlap` characters of the segment before it (as
// given) and one space in front. `changed` is false when the input comes back as it is.
std::vector<Text> ApplyOverlap(const std::vector<Text>& segments, int64_t overlap, bool* changed = nullptr);

// The sentences of the semantic splitter: the trimmed text cut at "(?<=[.!?])\s+", each piece
// trimmed, empty pieces dropped.
std::vector<Text> Sentences(TextView text);

}  // namespace qo::text
