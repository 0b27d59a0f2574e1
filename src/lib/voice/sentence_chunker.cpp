/*
 * Walks the reply forward and cuts it at sentence ends, with scanned_, first_ and last_end_
 * carrying the open candidate from one Scan to the next. All three index into buffer_, so a change
 * at its front has to move them too: set_buffer and Flush reset them through Restart, while Scan
 * shifts them after its cut. Appending leaves them valid.
 */
#include "lib/voice/sentence_chunker.hpp"

#include <utility>

namespace qo::voice {

namespace {

bool IsTerminal(char32_t c) { return c == U'.' || c == U'!' || c == U'?' || c == U'\u2026'; }

bool IsFollower(char32_t c) { return IsSpace(c) || c == U'"' || c == U'\'' || c == U')' || c == U']'; }

}  // namespace

bool IsSpace(char32_t c) {
  if (c <= 0x20) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
  if (c < 0x85) return false;
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::u32string_view Trim(std::u32string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

void SentenceChunker::Restart() {
  scanned_ = 0;
  first_ = -1;
  last_end_ = 0;
}

void SentenceChunker::set_buffer(std::u32string text) {
  buffer_ = std::move(text);
  Restart();
}

void SentenceChunker::set_min_chars(int64_t min_chars) {
  min_chars_ = min_chars;
  Restart();
}

std::vector<std::u32string> SentenceChunker::Push(std::u32string_view delta) {
  buffer_.append(delta);
  std::vector<std::u32string> out;
  Scan(&out);
  return out;
}

void SentenceChunker::Scan(std::vector<std::u32string>* out_chunks) {
  std::vector<std::u32string>& out = *out_chunks;
  const std::size_t n = buffer_.size();
  std::size_t cut = 0;
  std::size_t i = scanned_;
  for (; i < n; ++i) {
    const char32_t c = buffer_[i];
    const bool terminal = IsTerminal(c);
    // The break comes before the character is counted, so scanned_ stays on it and the next Scan
    // looks at it again.
    if (terminal && i + 1 == n) break;  // its follower has not arrived yet
    if (!IsSpace(c)) {
      if (first_ < 0) first_ = static_cast<std::ptrdiff_t>(i);
      last_end_ = i + 1;
    }
    if (c != U'\n' && !(terminal && IsFollower(buffer_[i + 1]))) continue;
    const std::size_t end = i + 1;
    // The trimmed length: with a minimum of 5, "Hi. There. " is refused at the first full stop (3)
    // and given out at the second (10).
    const int64_t length = first_ < 0 ? 0 : static_cast<int64_t>(last_end_ - static_cast<std::size_t>(first_));
    if (length < min_chars_) continue;  // held back: joined with what follows
    // Only a minimum of 0 or less lets a candidate of whitespace alone get here, on a line feed;
    // it gives an empty chunk.
    if (first_ < 0) {
      out.emplace_back();
    } else {
      const auto first = static_cast<std::size_t>(first_);
      out.emplace_back(buffer_, first, last_end_ - first);
    }
    cut = end;
    first_ = -1;
  }
  scanned_ = i - cut;
  if (cut > 0) {
    buffer_.erase(0, cut);
    if (first_ >= 0) {
      first_ -= static_cast<std::ptrdiff_t>(cut);
      last_end_ -= cut;
    }
  }
}

std::u32string SentenceChunker::Flush(bool* has_text) {
  std::u32string rest(Trim(buffer_));
  buffer_.clear();
  Restart();
  *has_text = !rest.empty();
  return rest;
}

}  // namespace qo::voice
