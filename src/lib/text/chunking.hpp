// Chunking kernels of knowledge ingest. Every size, position and overlap counts characters (Unicode
// code points). White space is Python's str.isspace() set (the "\s" of Python's re module for str
// patterns); "trim" strips it from both ends.
//
// The splitters follow the regular expressions of the ingest pipeline exactly:
//   paragraphs  "\n\s*\n"            sentences  "(?<=[.!?])\s+"
//   headers     "^(#{1,6})\s+(.+)$" (multi-line: "^" after a line feed, "$" before one)
//
// The *Parts kernels run on the code units of the text as the caller keeps it (one code point a
// unit: 1-, 2- or 4-byte units, the three widths of a Python str), and describe each piece as parts
// of that text and short literals instead of copying it, so a caller can make most pieces as plain
// substrings. Any unit value is accepted (lone surrogates and NUL are ordinary characters).
// The std::u32string forms materialise those pieces.
//
// Concurrency: pure functions; any thread, no Python. The text must stay unchanged during a call.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/text/unicode.hpp"  // IsSpace: the host's str.isspace()

namespace qo::text {

using Text = std::u32string;
using TextView = std::u32string_view;

TextView Trim(TextView s);

// The window starts of the fixed-size strategy: 0, step, 2*step, ... below max(len, 1), where step
// is size - overlap (the largest int64 when that overflows), or size when that is not positive.
// Throws std::invalid_argument when the step is not positive.
std::vector<std::size_t> WindowStarts(std::size_t length, int64_t size, int64_t overlap);

// ---- Pieces as parts of their text ---------------------------------------------------------------

// The literals a piece may hold besides the text's own characters: kLiterals[0, 1) is the space
// that joins packed sentences or words, kLiterals[1, 3) the blank line after a repeated header line.
inline constexpr char kLiterals[] = " \n\n";

// [begin, end) of the text, or of kLiterals when `literal`.
struct Part {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool literal = false;
  std::size_t size() const { return end - begin; }
};

// An ordered list of pieces, each the concatenation of its parts: piece k is
// parts[first[k], first[k + 1]). Adjacent parts that are contiguous in the text are merged, so a
// piece that is a substring of the text is a single part.
struct Pieces {
  std::vector<Part> parts;
  std::vector<std::size_t> first{0};

  std::size_t size() const { return first.size() - 1; }
  std::span<const Part> operator[](std::size_t k) const {
    return std::span<const Part>(parts).subspan(first[k], first[k + 1] - first[k]);
  }
};

// The recursive splitter: the text itself when it fits; else paragraphs, sentences packed with one
// space, and words packed with one space, each piece at most max_size (a longer word stands alone).
template <class Unit>
Pieces RecursiveSplitParts(std::span<const Unit> text, int64_t max_size);

// Sections at Markdown headers, each bounded by max_size through the recursive splitter (a cut
// section's pieces each get the header line and a blank line in front).
template <class Unit>
Pieces MarkdownHeaderSplitParts(std::span<const Unit> text, int64_t max_size);

// Every piece after the first gets the last `overlap` characters of the piece before it (as given)
// and one space in front. REQUIRES: overlap > 0.
template <class Unit>
Pieces OverlapParts(std::span<const Unit> text, const Pieces& pieces, int64_t overlap);

// ---- The same over code points, materialised ------------------------------------------------------

std::vector<Text> RecursiveSplit(TextView text, int64_t max_size);
std::vector<Text> MarkdownHeaderSplit(TextView text, int64_t max_size);

// Every segment after the first gets the last `overlap` characters of the segment before it (as
// given) and one space in front. `changed` is false when the input comes back as it is.
std::vector<Text> ApplyOverlap(const std::vector<Text>& segments, int64_t overlap, bool* changed = nullptr);

// The sentences of the semantic splitter: the trimmed text cut at "(?<=[.!?])\s+", each piece
// trimmed, empty pieces dropped.
std::vector<Text> Sentences(TextView text);

}  // namespace qo::text
