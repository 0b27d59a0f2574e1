#include "lib/knowledge/enrichment.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <unordered_set>

#include "lib/base/small_table.hpp"
#include "lib/memory/text.hpp"
#include "lib/parallel/pool.hpp"
#include "lib/text/quoted.hpp"
#include "lib/text/unicode.hpp"

namespace qo::knowledge {

namespace {

// str.isdigit(): every character has the numeric type Decimal or Digit.
bool AllDigits(const std::u32string& s) {
  if (s.empty()) return false;
  for (char32_t c : s) {
    if (c < 0x80) {
      if (c < '0' || c > '9') return false;
      continue;
    }
    int type = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
    if (type != U_NT_DECIMAL && type != U_NT_DIGIT) return false;
  }
  return true;
}

// The number of code points of UTF-8 text (its bytes other than continuation bytes).
std::size_t CodePoints(std::string_view utf8) {
  std::size_t n = 0;
  for (char b : utf8) n += (static_cast<unsigned char>(b) & 0xC0) != 0x80;
  return n;
}

// AllDigits for UTF-8 text, without decoding text that is all ASCII.
bool AllDigitsUtf8(std::string_view utf8) {
  bool ascii = true;
  for (char b : utf8) {
    if (static_cast<unsigned char>(b) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (!ascii) return AllDigits(qo::text::DecodeUtf8(utf8));
  if (utf8.empty()) return false;
  for (char b : utf8) {
    if (b < '0' || b > '9') return false;
  }
  return true;
}

// Whether the code point that ends right before byte `at` of `utf8` is a word character.
bool WordBefore(std::string_view utf8, std::size_t at) {
  if (at == 0) return false;
  std::size_t start = at - 1;
  while (start > 0 && at - start < 4 && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) --start;
  std::u32string cps = qo::text::DecodeUtf8(utf8.substr(start, at - start));
  return !cps.empty() && qo::text::IsWordChar(cps.back());
}

// Whether the code point that starts at byte `at` of `utf8` is a word character.
bool WordFrom(std::string_view utf8, std::size_t at) {
  if (at >= utf8.size()) return false;
  unsigned char b = static_cast<unsigned char>(utf8[at]);
  if (b < 0x80) return qo::text::IsWordChar(b);
  std::u32string cps = qo::text::DecodeUtf8(utf8.substr(at, std::min<std::size_t>(4, utf8.size() - at)));
  return !cps.empty() && qo::text::IsWordChar(cps.front());
}

bool Upper(char32_t c) { return c >= U'A' && c <= U'Z'; }
bool Lower(char32_t c) { return c >= U'a' && c <= U'z'; }

bool WordAt(const std::u32string& s, std::size_t i) { return i < s.size() && qo::text::IsWordChar(s[i]); }

// The end of "[A-Z][a-z]+\b" starting at i, or 0 when none.
std::size_t CapitalisedWord(const std::u32string& s, std::size_t i) {
  if (i >= s.size() || !Upper(s[i])) return 0;
  std::size_t j = i + 1;
  while (j < s.size() && Lower(s[j])) ++j;
  if (j == i + 1 || WordAt(s, j)) return 0;
  return j;
}

}  // namespace

std::vector<std::string> ExtractKeywords(const std::vector<std::string>& tokens,
                                         const qo::SteppedMap<std::string, double>* idf, long top_n) {
  std::vector<std::string> out;
  if (idf == nullptr) return out;
  std::vector<std::pair<const std::string*, long>> counts;
  std::unordered_map<std::string_view, std::size_t> slot;
  for (const std::string& token : tokens) {
    if (CodePoints(token) <= 2 || AllDigitsUtf8(token)) continue;
    auto [it, added] = slot.try_emplace(token, counts.size());
    if (added) {
      counts.emplace_back(&token, 1);
    } else {
      ++counts[it->second].second;
    }
  }
  std::vector<std::pair<std::size_t, double>> scored;
  scored.reserve(counts.size());
  for (std::size_t i = 0; i < counts.size(); ++i) {
    auto w = idf->find(*counts[i].first);
    double weight = w == idf->end() ? 0.0 : w->second;
    scored.emplace_back(i, static_cast<double>(counts[i].second) * weight);
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  long taken = 0;
  for (const auto& [i, score] : scored) {
    if (taken >= top_n) break;
    ++taken;
    if (score > 0.15) out.push_back(*counts[i].first);
  }
  return out;
}

namespace {

// Runs fn(begin, end) over consecutive groups of chunks: on the caller alone for a small batch
// (`work`: about the bytes or tokens it reads), else on a few pooled threads that take the groups
// one at a time as they come free, so a thread the host stops holds up one group only.
void ForGroups(std::size_t n, std::size_t work, const std::function<void(std::size_t, std::size_t)>& fn) {
  constexpr std::size_t kGroup = 64;
  constexpr std::size_t kMaxThreads = 8;
  if (work < (std::size_t{1} << 17) || n <= kGroup) {
    fn(0, n);
    return;
  }
  std::size_t groups = (n + kGroup - 1) / kGroup;
  qo::parallel::ForEachIndex(groups, std::min(kMaxThreads, qo::parallel::PoolThreads()), [&](std::size_t g) {
    fn(g * kGroup, std::min(n, (g + 1) * kGroup));
  });
}

// Term texts to ids in order of first occurrence: open addressing with linear probing over the
// terms' own views (no node per term, a cheap hash: interning is the batch's hot loop).
class Interner {
 public:
  // The id of `term`, and whether it is new. The view must outlive the interner.
  std::pair<std::size_t, bool> Intern(std::string_view term) {
    if ((terms_.size() + 1) * 2 > slots_.size()) Grow();
    std::uint64_t h = HashText(term);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.id == kEmpty) {
        slot = {static_cast<std::uint32_t>(terms_.size()), static_cast<std::uint32_t>(h >> 32)};
        terms_.push_back(term);
        return {terms_.size() - 1, true};
      }
      if (slot.tag == static_cast<std::uint32_t>(h >> 32) && terms_[slot.id] == term) return {slot.id, false};
    }
  }
  const std::vector<std::string_view>& terms() const { return terms_; }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  struct Slot {
    std::uint32_t id = kEmpty;
    std::uint32_t tag = 0;
  };
  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    std::size_t mask = slots_.size() - 1;
    for (const Slot& o : old) {
      if (o.id == kEmpty) continue;
      std::size_t i = HashText(terms_[o.id]) & mask;
      while (slots_[i].id != kEmpty) i = (i + 1) & mask;
      slots_[i] = o;
    }
  }
  std::vector<Slot> slots_;
  std::vector<std::string_view> terms_;
};

template <class Token>
std::vector<std::vector<std::string>> KeywordsOf(const std::vector<std::vector<Token>>& tokens, long top_n) {
  // Terms interned in order of first occurrence; views into `tokens`, which outlive this call.
  Interner ids;
  std::vector<long long> df;
  std::vector<std::size_t> last_doc;
  std::vector<std::vector<std::size_t>> doc_ids(tokens.size());
  for (std::size_t d = 0; d < tokens.size(); ++d) {
    doc_ids[d].reserve(tokens[d].size());
    for (const Token& t : tokens[d]) {
      auto [id, added] = ids.Intern(std::string_view(t));
      if (added) {
        df.push_back(0);
        last_doc.push_back(static_cast<std::size_t>(-1));
      }
      if (last_doc[id] != d) {
        last_doc[id] = d;
        ++df[id];
      }
      doc_ids[d].push_back(id);
    }
  }
  const std::vector<std::string_view>& terms = ids.terms();
  // The weights of qo::memory::IdfFromCollections, and the keyword filter, once per term.
  const double n = static_cast<double>(tokens.size());
  std::vector<double> weight(terms.size());
  std::vector<char> eligible(terms.size());
  for (std::size_t i = 0; i < terms.size(); ++i) {
    double numerator = n - static_cast<double>(df[i]) + 0.5;
    double w = std::log(1.0 + numerator / (static_cast<double>(df[i]) + 0.5));
    weight[i] = w > 0.0 ? w : 0.0;
    eligible[i] = CodePoints(terms[i]) > 2 && !AllDigitsUtf8(terms[i]);
  }
  // Each chunk's terms ranked by count x weight: the first `top_n` of a stable sort (equal scores
  // in order of first occurrence), found by insertion into a list of at most top_n. Chunks are
  // independent here, so large batches share them out on the pooled helper threads.
  std::vector<std::vector<std::string>> out(tokens.size());
  const std::size_t keep = top_n > 0 ? static_cast<std::size_t>(top_n) : 0;
  std::size_t work = 0;
  for (const auto& ids_of : doc_ids) work += ids_of.size();
  ForGroups(tokens.size(), work, [&](std::size_t begin, std::size_t end) {
    // Per thread, all zero between chunks (each chunk clears what it counted).
    thread_local std::vector<long> count;
    if (count.size() < terms.size()) count.resize(terms.size(), 0);
    std::vector<std::size_t> order;
    std::vector<std::pair<std::size_t, double>> best;
    for (std::size_t d = begin; d < end; ++d) {
      order.clear();
      for (std::size_t id : doc_ids[d]) {
        if (!eligible[id]) continue;
        if (count[id]++ == 0) order.push_back(id);
      }
      best.clear();
      for (std::size_t id : order) {
        double score = static_cast<double>(count[id]) * weight[id];
        if (best.size() == keep && (keep == 0 || !(score > best.back().second))) continue;
        std::size_t at = best.size();
        while (at > 0 && score > best[at - 1].second) --at;  // after every equal or higher score
        best.insert(best.begin() + static_cast<std::ptrdiff_t>(at), {id, score});
        if (best.size() > keep) best.pop_back();
      }
      for (const auto& [id, score] : best) {
        if (score > 0.15) out[d].emplace_back(terms[id]);
      }
      for (std::size_t id : order) count[id] = 0;
    }
  });
  return out;
}

}  // namespace

std::vector<std::vector<std::string>> BatchKeywords(const std::vector<std::vector<std::string>>& tokens, long top_n) {
  return KeywordsOf(tokens, top_n);
}

const char* DetectContentType(std::string_view utf8) {
  // The words are ASCII, and ASCII bytes never occur inside a multi-byte sequence, so they are
  // looked for in the UTF-8 bytes; only their neighbours are decoded.
  static constexpr std::string_view kWords[] = {"def", "class", "import", "from", "function", "const", "let", "var"};
  for (std::string_view word : kWords) {
    for (std::size_t at = utf8.find(word); at != std::string_view::npos; at = utf8.find(word, at + 1)) {
      if (!WordBefore(utf8, at) && !WordFrom(utf8, at + word.size())) return "CODE";
    }
  }
  if (utf8.find('|') != std::string_view::npos || utf8.find('\t') != std::string_view::npos) return "TABLE";
  return "TEXT";
}

std::vector<std::string> ExtractEntities(std::string_view utf8) {
  std::u32string s = qo::text::DecodeUtf8(utf8);
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  std::size_t i = 0;
  while (i < s.size()) {
    if (!Upper(s[i])) {  // every match starts with [A-Z]
      ++i;
      continue;
    }
    bool boundary = i == 0 || !qo::text::IsWordChar(s[i - 1]);
    std::size_t end = boundary ? CapitalisedWord(s, i) : 0;
    if (end == 0) {
      ++i;
      continue;
    }
    for (;;) {
      std::size_t k = end;
      while (k < s.size() && qo::text::IsSpace(s[k])) ++k;
      if (k == end) break;
      std::size_t next = CapitalisedWord(s, k);
      if (next == 0) break;
      end = next;
    }
    std::string text = qo::text::EncodeUtf8(std::u32string_view(s).substr(i, end - i));
    if (seen.insert(text).second) out.push_back(std::move(text));
    i = end;
  }
  return out;
}

BatchDescription DescribeBatch(const std::vector<std::string>& texts, long top_n, bool with_keywords) {
  BatchDescription d;
  const std::size_t n = texts.size();
  // The tokens of qo::memory::Tokenize, as views into each chunk's lower-cased text.
  std::vector<std::string> lowered(with_keywords ? n : 0);
  std::vector<std::vector<std::string_view>> tokens(n);
  d.entities.resize(n);
  d.types.resize(n);
  std::size_t bytes = 0;
  for (const std::string& t : texts) bytes += t.size();
  ForGroups(n, bytes, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (with_keywords) {
        lowered[i] = qo::text::Lower(texts[i]);
        tokens[i] = qo::memory::WordViews(lowered[i]);
      }
      d.types[i] = DetectContentType(texts[i]);
      d.entities[i] = ExtractEntities(texts[i]);
    }
  });
  d.keywords = with_keywords ? KeywordsOf(tokens, top_n) : std::vector<std::vector<std::string>>(n);
  return d;
}

}  // namespace qo::knowledge
