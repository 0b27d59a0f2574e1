#include "lib/text/chunking.hpp"

#include <algorithm>
#include <stdexcept>

namespace qo::text {

TextView Trim(TextView s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::vector<std::size_t> WindowStarts(std::size_t length, int64_t size, int64_t overlap) {
  int64_t step = size - overlap;
  if (step <= 0) step = size;
  if (step <= 0) throw std::invalid_argument("the window step is not positive");
  std::vector<std::size_t> starts;
  std::size_t limit = std::max<std::size_t>(length, 1);
  for (std::size_t s = 0; s < limit; s += static_cast<std::size_t>(step)) starts.push_back(s);
  return starts;
}

namespace {

bool IsMark(char32_t c) { return c == U'.' || c == U'!' || c == U'?'; }

// The pieces between the matches of "\n\s*\n".
std::vector<TextView> SplitParagraphs(TextView s) {
  std::vector<TextView> out;
  std::size_t piece = 0, i = 0;
  while (i < s.size()) {
    if (s[i] != U'\n') {
      ++i;
      continue;
    }
    std::size_t j = i + 1, last = std::u32string::npos;
    while (j < s.size() && IsSpace(s[j])) {
      if (s[j] == U'\n') last = j;
      ++j;
    }
    if (last == std::u32string::npos) {
      ++i;
      continue;
    }
    out.push_back(s.substr(piece, i - piece));
    piece = last + 1;
    i = last + 1;
  }
  out.push_back(s.substr(piece));
  return out;
}

// The pieces between the matches of "(?<=[.!?])\s+".
std::vector<TextView> SplitSentences(TextView s) {
  std::vector<TextView> out;
  std::size_t piece = 0, i = 1;
  while (i < s.size()) {
    if (IsSpace(s[i]) && IsMark(s[i - 1])) {
      std::size_t j = i;
      while (j < s.size() && IsSpace(s[j])) ++j;
      out.push_back(s.substr(piece, i - piece));
      piece = j;
      i = j + 1;
      continue;
    }
    ++i;
  }
  out.push_back(s.substr(piece));
  return out;
}

std::vector<TextView> SplitWords(TextView s) {
  std::vector<TextView> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpace(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !IsSpace(s[j])) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

bool Fits(std::size_t current, std::size_t add, int64_t max_size) {
  return static_cast<int64_t>(current + add + 1) <= max_size;
}

// current = (current + " " + piece).strip() when current is not empty, else piece.
void Join(Text& current, TextView piece) {
  if (current.empty()) {
    current.assign(piece);
    return;
  }
  current += U' ';
  current.append(piece);
  TextView trimmed = Trim(current);
  if (trimmed.size() != current.size()) current = Text(trimmed);
}

}  // namespace

std::vector<Text> RecursiveSplit(TextView text, int64_t max_size) {
  if (static_cast<int64_t>(text.size()) <= max_size) return {Text(text)};
  std::vector<Text> result;
  for (TextView raw : SplitParagraphs(text)) {
    TextView para = Trim(raw);
    if (para.empty()) continue;
    if (static_cast<int64_t>(para.size()) <= max_size) {
      result.emplace_back(para);
      continue;
    }
    Text current;
    for (TextView sent : SplitSentences(para)) {
      if (Fits(current.size(), sent.size(), max_size)) {
        Join(current, sent);
        continue;
      }
      if (!current.empty()) result.push_back(current);
      if (static_cast<int64_t>(sent.size()) > max_size) {
        Text word_chunk;
        for (TextView word : SplitWords(sent)) {
          if (Fits(word_chunk.size(), word.size(), max_size)) {
            Join(word_chunk, word);
          } else {
            if (!word_chunk.empty()) result.push_back(word_chunk);
            word_chunk.assign(word);
          }
        }
        current = std::move(word_chunk);
      } else {
        current.assign(sent);
      }
    }
    if (!current.empty()) result.push_back(std::move(current));
  }
  return result;
}

namespace {

struct Header {
  std::size_t start;
  std::size_t end;  // one past the header line (the whole match)
};

// The matches of "^(#{1,6})\s+(.+)$" in multi-line mode.
std::vector<Header> FindHeaders(TextView s) {
  std::vector<Header> out;
  std::size_t line = 0;
  const std::size_t n = s.size();
  while (line <= n) {
    std::size_t next_line = s.find(U'\n', line);
    bool matched = false;
    if (line < n && s[line] == U'#') {
      std::size_t p = line;
      while (p < n && s[p] == U'#') ++p;
      std::size_t hashes = p - line;
      if (hashes <= 6 && p < n && IsSpace(s[p])) {
        std::size_t q = p, r = p;
        while (r < n && IsSpace(s[r])) ++r;
        std::size_t title = std::u32string::npos;
        if (r < n) {
          title = r;
        } else {
          for (std::size_t k = r - 1; k > q; --k) {
            if (s[k] != U'\n') {
              title = k;
              break;
            }
          }
        }
        if (title != std::u32string::npos) {
          std::size_t end = s.find(U'\n', title);
          if (end == std::u32string::npos) end = n;
          out.push_back({line, end});
          matched = true;
          next_line = end;  // the match ends before a line feed (or at the end)
        }
      }
    }
    if (next_line == std::u32string::npos || next_line >= n) break;
    line = next_line + 1;
    (void)matched;
  }
  return out;
}

void AppendSplit(std::vector<Text>& out, TextView text, int64_t max_size) {
  for (Text& piece : RecursiveSplit(text, max_size)) out.push_back(std::move(piece));
}

}  // namespace

std::vector<Text> MarkdownHeaderSplit(TextView text, int64_t max_size) {
  std::vector<Header> headers = FindHeaders(text);
  if (headers.empty()) {
    if (static_cast<int64_t>(text.size()) <= max_size) return {Text(text)};
    return RecursiveSplit(text, max_size);
  }
  std::vector<Text> result;
  if (headers.front().start > 0) {
    TextView preamble = Trim(text.substr(0, headers.front().start));
    if (!preamble.empty()) {
      if (static_cast<int64_t>(preamble.size()) <= max_size) {
        result.emplace_back(preamble);
      } else {
        AppendSplit(result, preamble, max_size);
      }
    }
  }
  for (std::size_t h = 0; h < headers.size(); ++h) {
    std::size_t start = headers[h].start;
    std::size_t end = h + 1 < headers.size() ? headers[h + 1].start : text.size();
    TextView section = Trim(text.substr(start, end - start));
    if (static_cast<int64_t>(section.size()) <= max_size) {
      result.emplace_back(section);
      continue;
    }
    TextView header_line = text.substr(start, headers[h].end - start);
    TextView body = Trim(section.substr(std::min(header_line.size(), section.size())));
    if (body.empty()) {
      result.emplace_back(section);
      continue;
    }
    for (Text& piece : RecursiveSplit(body, max_size)) {
      Text seg(header_line);
      seg += U"\n\n";
      seg += piece;
      result.push_back(std::move(seg));
    }
  }
  return result;
}

std::vector<Text> ApplyOverlap(const std::vector<Text>& segments, int64_t overlap, bool* changed) {
  if (overlap <= 0 || segments.size() < 2) {
    if (changed != nullptr) *changed = false;
    return segments;
  }
  if (changed != nullptr) *changed = true;
  std::vector<Text> out;
  out.reserve(segments.size());
  out.push_back(segments[0]);
  for (std::size_t i = 1; i < segments.size(); ++i) {
    const Text& prev = segments[i - 1];
    std::size_t take = std::min<std::size_t>(prev.size(), static_cast<std::size_t>(overlap));
    if (take == 0) {
      out.push_back(segments[i]);
      continue;
    }
    Text seg = prev.substr(prev.size() - take);
    seg += U' ';
    seg += segments[i];
    out.push_back(std::move(seg));
  }
  return out;
}

std::vector<Text> Sentences(TextView text) {
  std::vector<Text> out;
  for (TextView piece : SplitSentences(Trim(text))) {
    TextView t = Trim(piece);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

}  // namespace qo::text
