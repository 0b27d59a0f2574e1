// Cuts a reply that arrives in pieces into sentence-sized chunks, so each can be spoken while the
// rest is still being written.
//
// Text is held as code points (UTF-32 units; lone surrogates are kept as the code points they are),
// and lengths count code points. A boundary is a full stop, exclamation mark, question mark or
// horizontal ellipsis (U+2026) followed by whitespace, a double quote, an apostrophe, ')' or ']'
// (the follower is looked at, not taken), or a single line feed; it ends right after that character.
// A candidate runs from the last cut to a boundary's end; it is given out trimmed once its trimmed
// length reaches `min_chars`, otherwise it is held back and joined with what follows. Whitespace,
// for the boundary and for trimming, is exactly the 29 code points of IsSpace.
//
// Every push gives the chunks of a search of the whole retained buffer from its start, but no code
// point is examined twice: the scan keeps its position, the first and last non-whitespace positions
// of the open candidate, and resumes where it stopped (a candidate refused once is refused again
// while the cut and `min_chars` stay). A boundary character at the very end of the buffer waits for
// the next piece, which decides it.
//
// Concurrency: a chunker is used by one thread at a time; no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qo::voice {

// The 29 whitespace code points: U+0009..U+000D, U+001C..U+001F, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool IsSpace(char32_t c);

// `text` without whitespace at either end.
std::u32string_view Trim(std::u32string_view text);

class SentenceChunker {
 public:
  explicit SentenceChunker(int64_t min_chars = 20) : min_chars_(min_chars) {}

  // Appends `delta` and returns the chunks it completed, in reply order (often none).
  std::vector<std::u32string> Push(std::u32string_view delta);

  // The same in two steps, for callers holding text in another unit width (Latin-1 or UCS-2 code
  // points): Append the code points, then Scan appends the completed chunks to `out`.
  template <class Unit>
  void Append(const Unit* data, std::size_t n) {
    const std::size_t at = buffer_.size();
    buffer_.resize(at + n);
    for (std::size_t i = 0; i < n; ++i) buffer_[at + i] = static_cast<char32_t>(data[i]);
  }
  void Scan(std::vector<std::u32string>* out);

  // The trimmed rest of the buffer, or false in `has_text` when only whitespace is left; the buffer
  // is empty afterwards and the chunker takes a new reply.
  std::u32string Flush(bool* has_text);

  const std::u32string& buffer() const { return buffer_; }
  // Replaces the retained text; the scan starts over.
  void set_buffer(std::u32string text);

  int64_t min_chars() const { return min_chars_; }
  // Changes the minimum; the scan starts over, since a candidate refused before may now pass.
  void set_min_chars(int64_t min_chars);

 private:
  void Restart();

  int64_t min_chars_;
  std::u32string buffer_;
  std::size_t scanned_ = 0;       // code points examined; a boundary character at the end is not
  std::ptrdiff_t first_ = -1;     // first non-whitespace position of the open candidate, or -1
  std::size_t last_end_ = 0;      // one past the last non-whitespace position seen (valid when first_ >= 0)
};

}  // namespace qo::voice
