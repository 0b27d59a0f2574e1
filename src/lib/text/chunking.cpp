#include "lib/text/chunking.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qo::text {

std::vector<std::size_t> WindowStarts(std::size_t length, int64_t size, int64_t overlap) {
  int64_t step;
  // size - overlap past int64 (a huge size less a very negative overlap) is the largest step.
  if (__builtin_sub_overflow(size, overlap, &step)) step = size > 0 ? INT64_MAX : 0;
  if (step <= 0) step = size;
  if (step <= 0) throw std::invalid_argument("the window step is not positive");
  std::vector<std::size_t> starts;
  std::size_t limit = std::max<std::size_t>(length, 1);
  for (std::size_t s = 0; s < limit; s += static_cast<std::size_t>(step)) starts.push_back(s);
  return starts;
}

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// str.isspace() one character at a time (the short last block of a text, the edges of pieces), with
// the ASCII range inline. Outside ASCII only U+0085, U+00A0 and U+1680..U+3000 hold white space, so
// only those reach the table. Latin-1 white space by table: one load in place of the compare chain.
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

// ---- Character classes a block at a time -----------------------------------------------------------
//
// The recursive splitter looks at nearly every character for line feeds, white space and sentence
// marks. Tested one at a time, the white space after each line feed (the indentation of most
// lines) costs a mispredicted branch or two per line; read as bit masks of kBlock units instead
// (bit k for unit base + k), a run is found with one count of trailing zeros.

constexpr std::size_t kBlock = 64;

struct Masks {
  uint64_t lf = 0;
  uint64_t space = 0;
};

template <class Unit>
void ClassifyEach(const Unit* p, std::size_t n, Masks& m) {
  m = Masks{};
  for (std::size_t k = 0; k < n; ++k) {
    m.lf |= uint64_t{p[k] == Unit('\n')} << k;
    m.space |= uint64_t{Space(p[k])} << k;
  }
}

template <class Unit>
uint64_t MarksOfEach(const Unit* p, std::size_t n) {
  uint64_t m = 0;
  for (std::size_t k = 0; k < n; ++k) m |= uint64_t{IsMark(p[k])} << k;
  return m;
}

#if defined(__SSE2__)

inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

// 8 16-bit lanes as bytes that keep every class the splitters test: a unit below 0x100 as itself,
// one that may be wide white space (U+1680..U+3000) as 0xFF, any other as 0 (of no class).
inline __m128i NarrowLanes(__m128i x) {
  const __m128i zero = _mm_setzero_si128();
  __m128i small = _mm_cmpeq_epi16(_mm_subs_epu16(x, _mm_set1_epi16(0xFF)), zero);
  __m128i wide = _mm_cmpeq_epi16(
      _mm_subs_epu16(_mm_sub_epi16(x, _mm_set1_epi16(0x1680)), _mm_set1_epi16(0x3000 - 0x1680)), zero);
  return _mm_or_si128(_mm_and_si128(x, small), _mm_and_si128(wide, _mm_set1_epi16(0xFF)));
}

// 16 units from p as such bytes.
inline __m128i Narrow(const uint8_t* p) { return Load(p); }
inline __m128i Narrow(const uint16_t* p) { return _mm_packus_epi16(NarrowLanes(Load(p)), NarrowLanes(Load(p + 8))); }
template <class Unit32>
inline __m128i Narrow32(const Unit32* p) {
  // Signed saturation leaves every value below 0x8000 as it is and takes the rest to 0x7FFF or
  // below 0, none of which is of any class.
  __m128i lo = _mm_packs_epi32(Load(p), Load(p + 4)), hi = _mm_packs_epi32(Load(p + 8), Load(p + 12));
  return _mm_packus_epi16(NarrowLanes(lo), NarrowLanes(hi));
}
inline __m128i Narrow(const uint32_t* p) { return Narrow32(p); }
inline __m128i Narrow(const char32_t* p) { return Narrow32(p); }

// x <= limit for unsigned bytes.
inline __m128i AtMost(__m128i x, uint8_t limit) {
  __m128i l = _mm_set1_epi8(static_cast<char>(limit));
  return _mm_cmpeq_epi8(_mm_min_epu8(x, l), x);
}

inline __m128i Equal(__m128i v, int c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(c))); }

inline uint64_t Bits(__m128i v, int group) {
  return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(v))) << (16 * group);
}

// The masks of the kBlock units at p.
template <class Unit>
inline void ClassifyBlock(const Unit* p, Masks& m) {
  uint64_t lf = 0, space = 0, maybe = 0;  // maybe: wide units that may be white space
  for (int g = 0; g < 4; ++g) {
    __m128i v = Narrow(p + 16 * g);
    lf |= Bits(Equal(v, '\n'), g);
    // \t..\r and \x1c..' ', then the two Latin-1 spaces U+0085 and U+00A0.
    __m128i sp = _mm_or_si128(AtMost(_mm_sub_epi8(v, _mm_set1_epi8(0x09)), 0x0D - 0x09),
                              AtMost(_mm_sub_epi8(v, _mm_set1_epi8(0x1C)), 0x20 - 0x1C));
    if (_mm_movemask_epi8(v) != 0) {
      sp = _mm_or_si128(sp, _mm_or_si128(Equal(v, 0x85), Equal(v, 0xA0)));
      if constexpr (sizeof(Unit) > 1) maybe |= Bits(Equal(v, 0xFF), g);
    }
    space |= Bits(sp, g);
  }
  for (; maybe != 0; maybe &= maybe - 1) {
    int k = std::countr_zero(maybe);
    space |= uint64_t{Space(p[k])} << k;
  }
  m.lf = lf;
  m.space = space;
}

template <class Unit>
inline uint64_t MarksOfBlock(const Unit* p) {
  uint64_t marks = 0;
  for (int g = 0; g < 4; ++g) {
    __m128i v = Narrow(p + 16 * g);
    marks |= Bits(_mm_or_si128(Equal(v, '.'), _mm_or_si128(Equal(v, '!'), Equal(v, '?'))), g);
  }
  return marks;
}

#else

template <class Unit>
inline void ClassifyBlock(const Unit* p, Masks& m) {
  ClassifyEach(p, kBlock, m);
}

template <class Unit>
inline uint64_t MarksOfBlock(const Unit* p) {
  return MarksOfEach(p, kBlock);
}

#endif

// Searches of s[0, n) by class, forward and backward, over the masks of its blocks (counted from
// the start of the text, the last one short). Two blocks are kept: a backward search mostly reads
// the block a forward one has just read, or the one before.
template <class Unit>
class Scanner {
 public:
  Scanner(const Unit* s, std::size_t n) : s_(s), n_(n) {}

  const Unit* text() const { return s_; }

  // The first position in [from, to) of the class, or `to`.
  std::size_t NextLineFeed(std::size_t from, std::size_t to) {
    return Forward(from, to, [](const Masks& m, std::size_t) { return m.lf; });
  }
  std::size_t NextSpace(std::size_t from, std::size_t to) {
    return Forward(from, to, [](const Masks& m, std::size_t) { return m.space; });
  }
  std::size_t NextNonSpace(std::size_t from, std::size_t to) {
    return Forward(from, to, [](const Masks& m, std::size_t) { return ~m.space; });
  }
  // A sentence mark followed by white space (the end of a sentence); REQUIRES: to < n.
  std::size_t NextSentenceEnd(std::size_t from, std::size_t to) {
    return Forward(from, to, [this](const Masks& m, std::size_t k) {
      uint64_t next = m.space >> 1;
      std::size_t after = (k + 1) * kBlock;
      if (after < n_ && Space(s_[after])) next |= uint64_t{1} << (kBlock - 1);
      return next == 0 ? 0 : MarksAt(k) & next;
    });
  }

  // The last position in [from, to) of the class, or kNone.
  std::size_t LastLineFeed(std::size_t from, std::size_t to) {
    return Backward(from, to, [](const Masks& m) { return m.lf; });
  }
  std::size_t LastNonSpace(std::size_t from, std::size_t to) {
    return Backward(from, to, [](const Masks& m) { return ~m.space; });
  }

  // The masks of block k, read afresh (none past the end of the text).
  Masks Classify(std::size_t k) const {
    Masks m;
    std::size_t base = k * kBlock;
    if (base + kBlock <= n_) {
      ClassifyBlock(s_ + base, m);
    } else if (base < n_) {
      ClassifyEach(s_ + base, n_ - base, m);
    }
    return m;
  }

  // [b, e) without white space at either end.
  void Trim(std::size_t& b, std::size_t& e) {
    b = NextNonSpace(b, e);
    if (b == e) return;
    e = LastNonSpace(b, e) + 1;
  }

 private:
  const Masks& At(std::size_t k) {
    Slot& slot = slots_[k & 1];
    if (slot.block != k) [[unlikely]] {
      slot.masks = Classify(k);
      slot.block = k;
    }
    return slot.masks;
  }

  // Sentence marks are looked for only in paragraphs too long to stand whole.
  uint64_t MarksAt(std::size_t k) {
    if (marks_block_ != k) {
      std::size_t base = k * kBlock;
      marks_ = base + kBlock <= n_ ? MarksOfBlock(s_ + base) : MarksOfEach(s_ + base, n_ - base);
      marks_block_ = k;
    }
    return marks_;
  }

  template <class Select>
  std::size_t Forward(std::size_t from, std::size_t to, Select select) {
    while (from < to) {
      std::size_t k = from / kBlock;
      uint64_t m = select(At(k), k) >> (from % kBlock);
      if (m != 0) return std::min(from + static_cast<std::size_t>(std::countr_zero(m)), to);
      from = (k + 1) * kBlock;
    }
    return to;
  }

  template <class Select>
  std::size_t Backward(std::size_t from, std::size_t to, Select select) {
    while (to > from) {
      std::size_t k = (to - 1) / kBlock, top = (to - 1) % kBlock;
      uint64_t m = select(At(k));
      if (top + 1 < kBlock) m &= (uint64_t{1} << (top + 1)) - 1;
      if (m != 0) {
        std::size_t p = k * kBlock + (kBlock - 1) - static_cast<std::size_t>(std::countl_zero(m));
        return p >= from ? p : kNone;
      }
      to = k * kBlock;
    }
    return kNone;
  }

  const Unit* s_;
  std::size_t n_;
  struct Slot {
    std::size_t block = kNone;
    Masks masks;
  };
  Slot slots_[2];
  std::size_t marks_block_ = kNone;
  uint64_t marks_ = 0;
};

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

  // A piece of one span. REQUIRES: DraftEmpty().
  void Whole(std::size_t b, std::size_t e) {
    out_.parts.push_back(Part{b, e, false});
    out_.first.push_back(out_.parts.size());
  }

  void Add(Part p) {
    if (DraftEmpty()) {
      draft_length_ = p.size();
      out_.parts.push_back(p);
      return;
    }
    if (p.size() != 0) Append(p);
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
  // Add of a part that is not empty to a draft that is not.
  void Append(Part p) {
    draft_length_ += p.size();
    std::vector<Part>& parts = out_.parts;
    std::size_t start = out_.first.back();
    if (!p.literal) {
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
void ForEachSentence(Scanner<Unit>& scan, std::size_t b, std::size_t e, Fn&& fn) {
  std::size_t piece = b;
  std::size_t i = b;
  while (i + 1 < e) {
    i = scan.NextSentenceEnd(i, e - 1);
    if (i + 1 >= e) break;
    std::size_t j = scan.NextNonSpace(i + 1, e);
    fn(piece, i + 1);
    piece = j;
    i = j;
  }
  fn(piece, e);
}

// Calls fn(b, e) for each paragraph of [b, e), trimmed and not empty: the pieces between the
// matches of "\n\s*\n". A match is a run of white space holding two line feeds or more, from the
// first of them to the last. Call the line feeds and the characters other than white space the
// events of the text: a match is then a run of two line feeds or more among the events, and its
// line feeds after the first are those whose event before is a line feed.
//
// Each block gives, for all its line feeds at once, the events that follow them: a line feed
// followed by white space starts a run of it, and adding a bit at the start of a run carries
// through the run to the event after it (the carry out of the block is the run going on into the
// next). Only the line feeds that continue a match are then visited one by one, about one per
// paragraph rather than one per line.
template <class Unit, class Fn>
void ForEachParagraph(Scanner<Unit>& scan, std::size_t b, std::size_t e, Fn&& fn) {
  std::size_t piece = b;  // the paragraph being read; at a character other than white space past the first
  bool in_match = false;  // past the first line feed of a match, its end not seen yet
  uint64_t lf_in = 0, run_in = 0;  // from the block before: it ends in a line feed; in white space after one
  // The paragraph before the match whose first line feed is `first`; `end`, if known, one past its
  // last character other than white space.
  auto emit = [&](std::size_t first, std::size_t end) {
    std::size_t pb = piece;
    if (pb == b) pb = scan.NextNonSpace(pb, first);
    if (pb == first) return;
    fn(pb, end != kNone && end > pb ? end : scan.LastNonSpace(pb, first) + 1);
  };
  for (std::size_t base = b - b % kBlock; base < e; base += kBlock) {
    Masks m = scan.Classify(base / kBlock);
    uint64_t lf = m.lf, space = m.space;
    if (base < b) lf &= ~uint64_t{0} << (b - base);
    if (e - base < kBlock) {
      uint64_t inside = (uint64_t{1} << (e - base)) - 1;
      lf &= inside;
      space &= inside;
    }
    uint64_t gap = space & ~lf;  // white space other than line feeds
    uint64_t after_lf = (lf << 1) | lf_in;
    uint64_t sum;
    bool carry = __builtin_add_overflow(gap, after_lf & gap, &sum);
    carry |= __builtin_add_overflow(sum, run_in, &sum);
    uint64_t events = ((sum ^ gap) & ~gap) | (after_lf & ~gap);  // the event after each line feed
    if (in_match && events != 0) {
      // The event after the last line feed so far, which came in an earlier block.
      unsigned r = static_cast<unsigned>(std::countr_zero(events));
      if (((lf >> r) & 1) == 0) {
        piece = std::min(base + r, e);
        in_match = false;
      }
    }
    for (uint64_t more = events & lf; more != 0; more &= more - 1) {
      unsigned q = static_cast<unsigned>(std::countr_zero(more));
      if (!in_match) {
        // The match's first line feed is the one before q (only white space lies between).
        uint64_t before = lf & ((uint64_t{1} << q) - 1);
        std::size_t first = before != 0 ? base + (kBlock - 1) - static_cast<std::size_t>(std::countl_zero(before))
                                        : scan.LastLineFeed(b, base + q);
        std::size_t end = kNone;
        if (first >= base) {
          uint64_t text = ~space & ((uint64_t{1} << (first - base)) - 1);
          if (text != 0) end = base + kBlock - static_cast<std::size_t>(std::countl_zero(text));
        }
        emit(first, end);
        in_match = true;
      }
      uint64_t rest = q + 1 < kBlock ? events >> (q + 1) : 0;
      if (rest == 0) break;  // the white space after q runs into the next block
      unsigned r = q + 1 + static_cast<unsigned>(std::countr_zero(rest));
      if ((lf >> r) & 1) continue;  // the match goes on to the line feed at r
      piece = std::min(base + r, e);
      in_match = false;
    }
    lf_in = lf >> (kBlock - 1);
    run_in = carry;
  }
  if (in_match) return;  // the text ends in the match
  std::size_t pb = piece == b ? scan.NextNonSpace(b, e) : piece;
  if (pb < e) fn(pb, scan.LastNonSpace(pb, e) + 1);
}

// The recursive splitter over [b, e) of the scanner's text, appending to `out`.
template <class Unit>
[[gnu::flatten]] void Recursive(Scanner<Unit>& scan, std::size_t b, std::size_t e, int64_t max_size, Pieces& out) {
  Builder<Unit> built(scan.text(), out);
  if (static_cast<int64_t>(e - b) <= max_size) {
    built.AddSpan(b, e);
    built.Finish();
    return;
  }
  auto paragraph = [&](std::size_t pb, std::size_t pe) {
    if (static_cast<int64_t>(pe - pb) <= max_size) {
      built.Whole(pb, pe);
      return;
    }
    ForEachSentence(scan, pb, pe, [&](std::size_t sb, std::size_t se) {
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
          i = scan.NextNonSpace(i, se);
          std::size_t j = scan.NextSpace(i, se);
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
  ForEachParagraph(scan, b, e, paragraph);
}

struct Header {
  std::size_t start;
  std::size_t end;  // one past the header line (the whole match)
};

// The matches of "^(#{1,6})\s+(.+)$" in multi-line mode.
template <class Unit>
std::vector<Header> FindHeaders(Scanner<Unit>& scan, std::size_t n) {
  const Unit* s = scan.text();
  std::vector<Header> out;
  std::size_t line = 0;
  while (line < n) {
    std::size_t next_line = scan.NextLineFeed(line, n);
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
          std::size_t end = scan.NextLineFeed(title, n);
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
void MarkdownHeader(Scanner<Unit>& scan, std::size_t n, int64_t max_size, Pieces& out) {
  std::vector<Header> headers = FindHeaders(scan, n);
  if (headers.empty()) {
    Recursive(scan, 0, n, max_size, out);  // gives the text itself when it fits
    return;
  }
  Builder<Unit> built(scan.text(), out);
  auto whole = [&](std::size_t b, std::size_t e) { built.Whole(b, e); };
  if (headers.front().start > 0) {
    std::size_t b = 0, e = headers.front().start;
    scan.Trim(b, e);
    if (b < e) {
      if (static_cast<int64_t>(e - b) <= max_size) {
        whole(b, e);
      } else {
        Recursive(scan, b, e, max_size, out);
      }
    }
  }
  Pieces body_pieces;
  for (std::size_t h = 0; h < headers.size(); ++h) {
    std::size_t start = headers[h].start;
    std::size_t end = h + 1 < headers.size() ? headers[h + 1].start : n;
    std::size_t sb = start, se = end;
    scan.Trim(sb, se);
    if (static_cast<int64_t>(se - sb) <= max_size) {
      whole(sb, se);
      continue;
    }
    // The section starts with its header line (the match begins with "#"), so the body follows it.
    std::size_t line_end = headers[h].end;
    std::size_t bb = std::min(sb + (line_end - start), se), be = se;
    scan.Trim(bb, be);
    if (bb == be) {
      whole(sb, se);
      continue;
    }
    body_pieces.parts.clear();
    body_pieces.first.assign(1, 0);
    Recursive(scan, bb, be, max_size, body_pieces);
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
    std::size_t guess = text.size() / std::min<std::size_t>(static_cast<std::size_t>(max_size), 64) + 4;
    out.parts.reserve(guess);
    out.first.reserve(guess);
  }
  Scanner<Unit> scan(text.data(), text.size());
  Recursive(scan, 0, text.size(), max_size, out);
  return out;
}

template <class Unit>
Pieces MarkdownHeaderSplitParts(std::span<const Unit> text, int64_t max_size) {
  Pieces out;
  Scanner<Unit> scan(text.data(), text.size());
  MarkdownHeader(scan, text.size(), max_size, out);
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
  Scanner<char32_t> scan(text.data(), text.size());
  std::size_t b = 0, e = text.size();
  scan.Trim(b, e);
  if (b == e) {
    return out;
  }
  ForEachSentence(scan, b, e, [&](std::size_t sb, std::size_t se) {
    scan.Trim(sb, se);
    if (sb < se) out.emplace_back(text.substr(sb, se - sb));
  });
  return out;
}

}  // namespace qo::text
