// The one wrapper of PCRE2: regular expressions close to Python's `re` on str patterns. Every
// pattern is compiled with the same options: UTF, Unicode properties (so \w, \d, \s and \b are
// the Unicode classes, [A-Z] stays ASCII), text that is not well-formed matched around (such bytes
// are never part of a match) and the line feed as the only newline; JIT-compiled where the platform
// has a JIT (elsewhere PCRE2 interprets, with the same results).
//
// Two code-unit widths: `Pattern` over UTF-8 (offsets are byte offsets) and `Pattern32` over code
// points (offsets are the character offsets Python reports).
//
// Concurrency: a compiled pattern is immutable and shared by any number of threads; a `Match` holds
// the groups of one search and belongs to one thread at a time. No Python.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/error.hpp"

namespace qo::regex {

// A pattern that does not compile, or a search PCRE2 gave up on (one of its resource limits, or
// malformed text under kStrictUtf).
class Error : public qo::Error {
 public:
  Error(const std::string& what, std::string reason)
      : qo::Error(qo::ErrorKind::kInvalidArgument, what), reason_(std::move(reason)) {}

  // PCRE2's own words for the fault (what() also names the pattern or the search).
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// Options on top of the project's own.
enum Flag : uint32_t {
  kCaseless = 1u << 0,   // re.IGNORECASE
  kMultiline = 1u << 1,  // re.MULTILINE: ^ and $ at every line feed
  kDotAll = 1u << 2,     // re.DOTALL: . matches a line feed too
  // Text that is not well-formed is refused (a search throws Error) instead of matched around.
  kStrictUtf = 1u << 3,
};

// [begin, end) in code units of the searched text.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - begin; }
};

template <class Char>
class BasicPattern;

// The groups of the last successful search of one pattern. Made by BasicPattern::NewMatch.
template <class Char>
class BasicMatch {
 public:
  BasicMatch(BasicMatch&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), set_(std::exchange(other.set_, 0)) {}
  BasicMatch& operator=(BasicMatch&& other) noexcept;
  BasicMatch(const BasicMatch&) = delete;
  BasicMatch& operator=(const BasicMatch&) = delete;
  ~BasicMatch();

  // Group `i` (0 is the whole match), or nullopt when it took no part in the match.
  std::optional<Span> Group(uint32_t i) const;
  Span Whole() const { return *Group(0); }

 private:
  friend class BasicPattern<Char>;
  explicit BasicMatch(void* data) : data_(data) {}
  void* data_;          // pcre2_match_data of the pattern's width
  uint32_t set_ = 0;    // the groups the last search set: 1 + the highest one
};

template <class Char>
class BasicPattern {
 public:
  using View = std::basic_string_view<Char>;

  // Throws Error naming the pattern (for UTF-8 sources), the offset and PCRE2's reason.
  explicit BasicPattern(View source, uint32_t flags = 0);
  BasicPattern(BasicPattern&& other) noexcept : code_(std::exchange(other.code_, nullptr)) {}
  BasicPattern& operator=(BasicPattern&& other) noexcept;
  BasicPattern(const BasicPattern&) = delete;
  BasicPattern& operator=(const BasicPattern&) = delete;
  ~BasicPattern();

  // Match data sized for this pattern's groups.
  BasicMatch<Char> NewMatch() const;

  // The leftmost match that starts at or after `start`: true with its groups in `match`, false for
  // none. Throws Error when PCRE2 gives up (a resource limit).
  bool Search(View text, std::size_t start, BasicMatch<Char>& match) const;

  // The same, for the whole match only.
  std::optional<Span> Search(View text, std::size_t start = 0) const;

  // fn(Span) for every non-overlapping match, left to right; after an empty match the scan moves on
  // by one whole character.
  template <class Fn>
  void ForEachMatch(View text, Fn&& fn) const {
    BasicMatch<Char> match = NewMatch();
    std::size_t at = 0;
    while (at <= text.size() && Search(text, at, match)) {
      Span s = match.Whole();
      fn(s);
      at = s.end > s.begin ? s.end : AfterCharacter(text, s.end);
    }
  }

 private:
  // The offset after the character at `at`; past the end when `at` is the end.
  static std::size_t AfterCharacter(View text, std::size_t at);

  void* code_;  // pcre2_code of the pattern's width
};

using Pattern = BasicPattern<char>;
using Pattern32 = BasicPattern<char32_t>;
using Match = BasicMatch<char>;
using Match32 = BasicMatch<char32_t>;

extern template class BasicPattern<char>;
extern template class BasicPattern<char32_t>;
extern template class BasicMatch<char>;
extern template class BasicMatch<char32_t>;

// `literal` as a pattern that matches exactly it: every ASCII character other than a letter or a
// digit escaped, NUL written as \x{0}; other characters stand as they are.
std::string EscapeLiteral(std::string_view literal);

}  // namespace qo::regex
