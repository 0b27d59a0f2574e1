#include "lib/text/chunking.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qo::text {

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

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// str.isspace() with the ASCII range inline: the splitters test nearly every character. Outside
// ASCII only U+0085, U+00A0 and U+1680..U+3000 hold white space, so only those reach the table.
// Latin-1 white space by table: the 1-byte path tests every character after each line feed (the
// indentation of most lines), where the compare chain costs more than one load.
struct Latin1Spaces {
  bool is[256] = {};
  constexpr Latin1Spaces() {
    for (int c = 0x09; c <= 0x0D; ++c) is[c] = true;
    for (int c = 0x1C; c <= 0x20; ++c) is[c] = true;
    is[0x85] = is[0xA0] = true;
  }
};
inline constexpr Latin1Spaces kLatin1Spaces;

template <class Unit>
inline bool Space(Unit u) {
  if constexpr (sizeof(Unit) == 1) return kLatin1Spaces.is[static_cast<uint8_t>(u)];
  auto c = static_cast<uint32_t>(u);
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
  if (c == 0x85 || c == 0xA0) return true;
  return c >= 0x1680 && c <= 0x3000 && IsSpace(static_cast<char32_t>(c));
}

template <class Unit>
inline bool IsMark(Unit u) {
  // One compare rules out letters, digits above '?' and spaces: the marks lie in '!'..'?'.
  auto c = static_cast<uint32_t>(u);
  return c - uint32_t{'!'} <= uint32_t{'?' - '!'} && (c == '.' || c == '!' || c == '?');
}

// The first line feed in s[b, e), or e.
template <class Unit>
std::size_t FindLineFeed(const Unit* s, std::size_t b, std::size_t e) {
  if constexpr (sizeof(Unit) == 1) {
    const void* p = b < e ? std::memchr(s + b, '\n', e - b) : nullptr;
    return p == nullptr ? e : static_cast<std::size_t>(static_cast<const Unit*>(p) - s);
  } else {
    const Unit* p = std::find(s + b, s + e, Unit('\n'));
    return static_cast<std::size_t>(p - s);
  }
}

template <class Unit>
void TrimRange(const Unit* s, std::size_t& b, std::size_t& e) {
  while (b < e && Space(s[b])) ++b;
  while (e > b && Space(s[e - 1])) --e;
}

// Builds pieces part by part, merging a part into the one before when the text between them is
// exactly what the piece holds there (a joining space, or the blank line after a header line).
template <class Unit>
class Builder {
 public:
  Builder(const Unit* s, Pieces& out) : s_(s), out_(out) {}

  // The piece being built (the parts after the last finished piece) and its length.
  bool DraftEmpty() const { return out_.parts.size() == out_.first.back(); }
  std::size_t draft_length() const { return draft_length_; }

  void Add(Part p) {
    if (p.size() == 0 && !DraftEmpty()) return;
    draft_length_ += p.size();
    std::vector<Part>& parts = out_.parts;
    std::size_t start = out_.first.back();
    if (!p.literal && parts.size() >= start + 1) {
      Part& last = parts.back();
      if (!last.literal && last.end == p.begin) {
        last.end = p.end;
        return;
      }
      if (last.literal && parts.size() >= start + 2) {
        Part& before = parts[parts.size() - 2];
        if (!before.literal && before.end + last.size() == p.begin && SameAsLiteral(before.end, last)) {
          before.end = p.end;
          parts.pop_back();
          return;
        }
      }
    }
    parts.push_back(p);
  }
  void AddSpan(std::size_t b, std::size_t e) { Add(Part{b, e, false}); }
  void AddSpace() { Add(Part{0, 1, true}); }
  void AddBlankLine() { Add(Part{1, 3, true}); }

  // draft = draft ? draft + " " + [b, e) : [b, e)  (both trimmed already, so no strip is needed)
  void Join(std::size_t b, std::size_t e) {
    if (!DraftEmpty()) AddSpace();
    AddSpan(b, e);
  }

  void Finish() {
    out_.first.push_back(out_.parts.size());
    draft_length_ = 0;
  }

 private:
  bool SameAsLiteral(std::size_t at, const Part& lit) const {
    for (std::size_t k = 0; k < lit.size(); ++k) {
      if (static_cast<uint32_t>(s_[at + k]) != static_cast<unsigned char>(kLiterals[lit.begin + k])) return false;
    }
    return true;
  }

  const Unit* s_;
  Pieces& out_;
  std::size_t draft_length_ = 0;
};

bool Fits(std::size_t current, std::size_t add, int64_t max_size) {
  return static_cast<int64_t>(current + add + 1) <= max_size;
}

// Calls fn(b, e) for each piece of s[b, e) between the matches of "(?<=[.!?])\s+".
template <class Unit, class Fn>
void ForEachSentence(const Unit* s, std::size_t b, std::size_t e, Fn&& fn) {
  std::size_t piece = b;
  std::size_t i = b;
  while (i + 1 < e) {
    if (IsMark(s[i]) && Space(s[i + 1])) {
      std::size_t j = i + 1;
      while (j < e && Space(s[j])) ++j;
      fn(piece, i + 1);
      piece = j;
      i = j;
      continue;
    }
    ++i;
  }
  fn(piece, e);
}

// The recursive splitter over s[b, e), appending to `out`.
template <class Unit>
void Recursive(const Unit* s, std::size_t b, std::size_t e, int64_t max_size, Pieces& out) {
  Builder<Unit> built(s, out);
  if (static_cast<int64_t>(e - b) <= max_size) {
    built.AddSpan(b, e);
    built.Finish();
    return;
  }
  auto paragraph = [&](std::size_t pb, std::size_t pe) {
    TrimRange(s, pb, pe);
    if (pb == pe) return;
    if (static_cast<int64_t>(pe - pb) <= max_size) {
      built.AddSpan(pb, pe);
      built.Finish();
      return;
    }
    ForEachSentence(s, pb, pe, [&](std::size_t sb, std::size_t se) {
      std::size_t slen = se - sb;
      if (Fits(built.draft_length(), slen, max_size)) {
        built.Join(sb, se);
        return;
      }
      if (!built.DraftEmpty()) built.Finish();
      if (static_cast<int64_t>(slen) > max_size) {
        // Words packed into the draft; what is left of them stays the draft for the next sentence.
        std::size_t i = sb;
        while (i < se) {
          while (i < se && Space(s[i])) ++i;
          std::size_t j = i;
          while (j < se && !Space(s[j])) ++j;
          if (j > i) {
            if (Fits(built.draft_length(), j - i, max_size)) {
              built.Join(i, j);
            } else {
              if (!built.DraftEmpty()) built.Finish();
              built.AddSpan(i, j);
            }
          }
          i = j;
        }
      } else {
        built.AddSpan(sb, se);
      }
    });
    if (!built.DraftEmpty()) built.Finish();
  };
  // The pieces between the matches of "\n\s*\n": a line feed, white space, and the last line feed
  // in that white space.
  std::size_t piece = b, i = b;
  for (;;) {
    i = FindLineFeed(s, i, e);
    if (i >= e) break;
    std::size_t j = i + 1, last = kNone;
    while (j < e && Space(s[j])) {
      if (s[j] == Unit('\n')) last = j;
      ++j;
    }
    if (last == kNone) {
      i = j;  // the white space after i holds no line feed, so no match starts inside it
      continue;
    }
    paragraph(piece, i);
    piece = last + 1;
    i = last + 1;
  }
  paragraph(piece, e);
}

struct Header {
  std::size_t start;
  std::size_t end;  // one past the header line (the whole match)
};

// The matches of "^(#{1,6})\s+(.+)$" in multi-line mode.
template <class Unit>
std::vector<Header> FindHeaders(const Unit* s, std::size_t n) {
  std::vector<Header> out;
  std::size_t line = 0;
  while (line < n) {
    std::size_t next_line = FindLineFeed(s, line, n);
    if (s[line] == Unit('#')) {
      std::size_t p = line;
      while (p < n && s[p] == Unit('#')) ++p;
      std::size_t hashes = p - line;
      if (hashes <= 6 && p < n && Space(s[p])) {
        // "\s+" then ".+": the white space may run over line feeds, giving back one character that
        // is not a line feed for the title when it reaches the end.
        std::size_t q = p, r = p;
        while (r < n && Space(s[r])) ++r;
        std::size_t title = kNone;
        if (r < n) {
          title = r;
        } else {
          for (std::size_t k = r - 1; k > q; --k) {
            if (s[k] != Unit('\n')) {
              title = k;
              break;
            }
          }
        }
        if (title != kNone) {
          std::size_t end = FindLineFeed(s, title, n);
          out.push_back({line, end});
          next_line = end;  // the match ends before a line feed (or at the end)
        }
      }
    }
    if (next_line >= n) break;
    line = next_line + 1;
  }
  return out;
}

template <class Unit>
void MarkdownHeader(const Unit* s, std::size_t n, int64_t max_size, Pieces& out) {
  std::vector<Header> headers = FindHeaders(s, n);
  if (headers.empty()) {
    Recursive(s, 0, n, max_size, out);  // gives the text itself when it fits
    return;
  }
  Builder<Unit> built(s, out);
  auto whole = [&](std::size_t b, std::size_t e) {
    built.AddSpan(b, e);
    built.Finish();
  };
  if (headers.front().start > 0) {
    std::size_t b = 0, e = headers.front().start;
    TrimRange(s, b, e);
    if (b < e) {
      if (static_cast<int64_t>(e - b) <= max_size) {
        whole(b, e);
      } else {
        Recursive(s, b, e, max_size, out);
      }
    }
  }
  Pieces body_pieces;
  for (std::size_t h = 0; h < headers.size(); ++h) {
    std::size_t start = headers[h].start;
    std::size_t end = h + 1 < headers.size() ? headers[h + 1].start : n;
    std::size_t sb = start, se = end;
    TrimRange(s, sb, se);
    if (static_cast<int64_t>(se - sb) <= max_size) {
      whole(sb, se);
      continue;
    }
    // The section starts with its header line (the match begins with "#"), so the body follows it.
    std::size_t line_end = headers[h].end;
    std::size_t bb = std::min(sb + (line_end - start), se), be = se;
    TrimRange(s, bb, be);
    if (bb == be) {
      whole(sb, se);
      continue;
    }
    body_pieces.parts.clear();
    body_pieces.first.assign(1, 0);
    Recursive(s, bb, be, max_size, body_pieces);
    for (std::size_t k = 0; k < body_pieces.size(); ++k) {
      built.AddSpan(start, line_end);
      built.AddBlankLine();
      for (const Part& p : body_pieces[k]) built.Add(p);
      built.Finish();
    }
  }
}

}  // namespace

template <class Unit>
Pieces RecursiveSplitParts(std::span<const Unit> text, int64_t max_size) {
  Pieces out;
  if (max_size > 0 && text.size() > static_cast<std::size_t>(max_size)) {
    // Paragraphs run far below the limit in most prose (a few hundred characters), so a guess from
    // max_size alone reallocates several times per document.
    std::size_t guess = text.size() / std::min<std::size_t>(static_cast<std::size_t>(max_size), 256) + 4;
    out.parts.reserve(guess);
    out.first.reserve(guess);
  }
  Recursive(text.data(), 0, text.size(), max_size, out);
  return out;
}

template <class Unit>
Pieces MarkdownHeaderSplitParts(std::span<const Unit> text, int64_t max_size) {
  Pieces out;
  MarkdownHeader(text.data(), text.size(), max_size, out);
  return out;
}

template <class Unit>
Pieces OverlapParts(std::span<const Unit> text, const Pieces& pieces, int64_t overlap) {
  Pieces out;
  out.parts.reserve(pieces.parts.size() * 2 + pieces.size() * 2);
  out.first.reserve(pieces.size() + 1);
  Builder<Unit> built(text.data(), out);
  std::vector<Part> tail;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    if (k > 0) {
      // The last `overlap` characters of the piece before, as given: its parts from the end.
      tail.clear();
      auto need = static_cast<std::size_t>(overlap);
      std::span<const Part> prev = pieces[k - 1];
      for (std::size_t j = prev.size(); j > 0 && need > 0; --j) {
        Part p = prev[j - 1];
        std::size_t take = std::min(need, p.size());
        tail.push_back(Part{p.end - take, p.end, p.literal});
        need -= take;
      }
      bool any = false;
      for (std::size_t j = tail.size(); j > 0; --j) {
        if (tail[j - 1].size() == 0) continue;
        built.Add(tail[j - 1]);
        any = true;
      }
      if (any) built.AddSpace();
    }
    for (const Part& p : pieces[k]) built.Add(p);
    built.Finish();
  }
  return out;
}

#define QO_CHUNKING_UNIT(Unit)                                                        \
  template Pieces RecursiveSplitParts<Unit>(std::span<const Unit>, int64_t);          \
  template Pieces MarkdownHeaderSplitParts<Unit>(std::span<const Unit>, int64_t);     \
  template Pieces OverlapParts<Unit>(std::span<const Unit>, const Pieces&, int64_t);
QO_CHUNKING_UNIT(uint8_t)
QO_CHUNKING_UNIT(uint16_t)
QO_CHUNKING_UNIT(uint32_t)
QO_CHUNKING_UNIT(char32_t)
#undef QO_CHUNKING_UNIT

TextView Trim(TextView s) {
  std::size_t b = 0, e = s.size();
  TrimRange(s.data(), b, e);
  return s.substr(b, e - b);
}

namespace {

std::vector<Text> Materialise(TextView text, const Pieces& pieces) {
  std::vector<Text> out;
  out.reserve(pieces.size());
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    Text piece;
    for (const Part& p : pieces[k]) {
      if (p.literal) {
        for (std::size_t i = p.begin; i < p.end; ++i) piece += static_cast<char32_t>(kLiterals[i]);
      } else {
        piece.append(text.substr(p.begin, p.size()));
      }
    }
    out.push_back(std::move(piece));
  }
  return out;
}

std::span<const char32_t> Units(TextView text) { return std::span<const char32_t>(text.data(), text.size()); }

}  // namespace

std::vector<Text> RecursiveSplit(TextView text, int64_t max_size) {
  return Materialise(text, RecursiveSplitParts(Units(text), max_size));
}

std::vector<Text> MarkdownHeaderSplit(TextView text, int64_t max_size) {
  return Materialise(text, MarkdownHeaderSplitParts(Units(text), max_size));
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
  std::size_t b = 0, e = text.size();
  TrimRange(text.data(), b, e);
  if (b == e) {
    return out;
  }
  ForEachSentence(text.data(), b, e, [&](std::size_t sb, std::size_t se) {
    TrimRange(text.data(), sb, se);
    if (sb < se) out.emplace_back(text.substr(sb, se - sb));
  });
  return out;
}

}  // namespace qo::text
