// Gestalt pattern matching (Ratcliff/Obershelp) over sequences of Unicode code points, with the
// exact results of CPython's difflib.SequenceMatcher built with no junk predicate and the
// automatic junk heuristic on: the same longest blocks (ties broken the same way), the same
// matching blocks, the same ratio as a double. On top of it, the seam trim of knowledge
// post-processing: how many leading characters of a text repeat the end of the text before it, for
// one seam or along a chain of texts.
//
// Concurrency: pure functions and a matcher owned by its caller; any thread, no Python.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qo::text {

struct MatchBlock {
  std::size_t a = 0;  // start in the first sequence
  std::size_t b = 0;  // start in the second sequence
  std::size_t size = 0;
  bool operator==(const MatchBlock&) const = default;
};

// One pair of sequences. The views must outlive the matcher. Reusable: Reset() takes a new pair and
// keeps the allocations.
class SequenceMatcher {
 public:
  SequenceMatcher() = default;
  SequenceMatcher(std::u32string_view a, std::u32string_view b) { Reset(a, b); }

  void Reset(std::u32string_view a, std::u32string_view b);

  // Takes a new pair whose second sequence is the first `b_length` elements of the current second
  // sequence, keeping its index. REQUIRES: b_length <= the current length of b and below 200 (no
  // element of a shorter b is popular then, nor of the current one).
  void ResetPrefix(std::u32string_view a, std::size_t b_length);

  // find_longest_match(alo, ahi, blo, bhi).
  MatchBlock FindLongestMatch(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi);

  // get_matching_blocks(): adjacent blocks joined, ending with the sentinel (len a, len b, 0).
  const std::vector<MatchBlock>& MatchingBlocks();

  // ratio(): 2 * matches / (len a + len b), 1.0 when both are empty.
  double Ratio();

 private:
  // b2j: for each element of b (popular ones left out), its positions in b in ascending order, as a
  // run of positions_. Entries are sorted by element; ASCII elements are also found through ascii_.
  struct Entry {
    char32_t element;
    std::uint32_t begin, end;  // the run in positions_
  };
  struct Range {
    std::size_t alo, ahi, blo, bhi;
  };
  const Entry* Find(char32_t element) const;

  std::u32string_view a_, b_;
  std::vector<std::pair<char32_t, std::uint32_t>> pairs_;
  std::vector<std::uint32_t> positions_;
  std::vector<Entry> b2j_;
  std::array<std::int32_t, 128> ascii_{};  // entry index + 1, 0 for none
  std::vector<std::size_t> j2len_, newj2len_;
  std::vector<std::size_t> touched_, newtouched_;
  std::vector<Range> queue_;
  std::vector<MatchBlock> found_, blocks_;
  bool blocks_ready_ = false;
};

// The number of leading characters of `text` that repeat the end of `previous`: for each length
// from min(max_overlap_chars, len text, len previous) down to 1, the ratio of the last `length`
// characters of `previous` and the first `length` of `text`; at the first length whose ratio is at
// least `threshold`, the size of the largest matching block (the first of the greatest size), when
// positive. 0 when no length qualifies.
std::size_t OverlapTrimLength(std::u32string_view text, std::u32string_view previous, double threshold,
                              long long max_overlap_chars);

// The seam trims of a chain of texts, each text trimmed against the one before it as that one was
// trimmed: cuts[0] is 0 and cuts[i] is OverlapTrimLength(texts[i], texts[i - 1] without its first
// cuts[i - 1] characters). `stop`, when given, is asked before each seam; once it answers true the
// remaining cuts are left at 0 (the caller no longer wants them).
std::vector<std::size_t> ChainTrimLengths(const std::vector<std::u32string>& texts, double threshold,
                                          long long max_overlap_chars, const std::function<bool()>& stop = {});

// The work of one seam in units of about 50 ns on a current core: the square of the longest seam
// compared, min(max_overlap_chars, len text, len previous) (every length down from it is matched
// when no length qualifies).
double OverlapTrimWork(std::size_t text_length, std::size_t previous_length, long long max_overlap_chars);

}  // namespace qo::text
