#include "lib/memory/consolidate.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <unordered_map>

#include "lib/memory/text.hpp"
#include "lib/memory/vector.hpp"
#include "lib/parallel/pool.hpp"

namespace qo::memory {

namespace {
bool IsAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}
bool AsciiWord(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }
}  // namespace

std::vector<std::string> TokenSet(std::string_view utf8) {
  std::vector<std::string> tokens;
  if (IsAscii(utf8)) {
    // ASCII text: the word class is [A-Za-z0-9_] and lower-casing is per byte, as in Tokenize.
    std::size_t i = 0;
    while (i < utf8.size()) {
      while (i < utf8.size() && !AsciiWord(static_cast<unsigned char>(utf8[i]))) ++i;
      std::size_t start = i;
      while (i < utf8.size() && AsciiWord(static_cast<unsigned char>(utf8[i]))) ++i;
      if (i > start) {
        std::string t(utf8.substr(start, i - start));
        for (char& c : t) {
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        tokens.push_back(std::move(t));
      }
    }
  } else {
    tokens = Tokenize(utf8);
  }
  std::sort(tokens.begin(), tokens.end());
  tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
  return tokens;
}

double JaccardSorted(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() || b.empty()) return 0.0;
  std::size_t i = 0, j = 0, common = 0;
  while (i < a.size() && j < b.size()) {
    int c = a[i].compare(b[j]);
    if (c == 0) {
      ++common;
      ++i;
      ++j;
    } else if (c < 0) {
      ++i;
    } else {
      ++j;
    }
  }
  std::size_t uni = a.size() + b.size() - common;
  return static_cast<double>(common) / static_cast<double>(uni);
}

namespace {
// True when a's (importance, created) is at least b's.
bool KeepFirst(const DedupItem& a, const DedupItem& b) {
  if (a.importance != b.importance) return a.importance > b.importance;
  return a.created >= b.created;
}
}  // namespace

namespace {

// Runs fn(k) for k in [0, n) on up to `threads` threads of the process-wide pool.
template <typename F>
void ParallelFor(std::size_t n, unsigned threads, F fn) {
  qo::parallel::ForEachIndex(n, threads, fn);
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> PlanDuplicates(const std::vector<DedupItem>& items,
                                                                double threshold, bool cosine, unsigned threads) {
  std::vector<int> order;
  std::map<int, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto [it, fresh] = groups.try_emplace(items[i].group);
    if (fresh) order.push_back(items[i].group);
    it->second.push_back(i);
  }
  // Tokens of every content (views into a lower-cased copy for ASCII text), in chunks per task.
  struct Tokens {
    std::string lowered;
    std::vector<std::string> owned;
    std::vector<std::string_view> views;
  };
  std::vector<Tokens> tokens(items.size());
  constexpr std::size_t kChunk = 64;
  ParallelFor((items.size() + kChunk - 1) / kChunk, threads, [&](std::size_t c) {
    std::size_t end = std::min(items.size(), (c + 1) * kChunk);
    for (std::size_t i = c * kChunk; i < end; ++i) {
      Tokens& t = tokens[i];
      const std::string& text = items[i].content;
      if (IsAscii(text)) {
        t.lowered = text;
        for (char& ch : t.lowered) {
          if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        }
        std::string_view v(t.lowered);
        std::size_t k = 0;
        while (k < v.size()) {
          while (k < v.size() && !AsciiWord(static_cast<unsigned char>(v[k]))) ++k;
          std::size_t start = k;
          while (k < v.size() && AsciiWord(static_cast<unsigned char>(v[k]))) ++k;
          if (k > start) t.views.push_back(v.substr(start, k - start));
        }
      } else {
        t.owned = Tokenize(text);
        for (const std::string& w : t.owned) t.views.push_back(w);
      }
    }
  });
  // Intern every token once; each item's set becomes a sorted list of distinct ids.
  std::unordered_map<std::string_view, std::uint32_t> ids;
  std::vector<std::vector<std::uint32_t>> sets(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    sets[i].reserve(tokens[i].views.size());
    for (std::string_view t : tokens[i].views) {
      auto [it, fresh] = ids.try_emplace(t, static_cast<std::uint32_t>(ids.size()));
      sets[i].push_back(it->second);
    }
    std::sort(sets[i].begin(), sets[i].end());
    sets[i].erase(std::unique(sets[i].begin(), sets[i].end()), sets[i].end());
  }
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> per_group(order.size());
  ParallelFor(order.size(), threads, [&](std::size_t gi) {
    const std::vector<std::size_t>& members = groups.at(order[gi]);
    std::vector<std::pair<std::size_t, std::size_t>>& out = per_group[gi];
    std::vector<char> archived(members.size(), 0);
    // mark[t] == stamp when token t belongs to the current anchor: an intersection is a count of
    // lookups instead of a merge.
    std::vector<std::uint32_t> mark(ids.size(), 0);
    std::uint32_t stamp = 0;
    for (std::size_t p = 0; p < members.size(); ++p) {
      if (archived[p]) continue;
      std::size_t a = members[p];
      ++stamp;
      for (std::uint32_t t : sets[a]) mark[t] = stamp;
      for (std::size_t q = p + 1; q < members.size(); ++q) {
        if (archived[q]) continue;
        std::size_t b = members[q];
        double similarity;
        if (cosine && items[a].has_embedding && items[b].has_embedding) {
          similarity = Cosine(items[a].embedding, items[b].embedding);
        } else {
          // Jaccard never exceeds min(|A|, |B|) / max(|A|, |B|): skip pairs whose sizes rule it out.
          std::size_t na = sets[a].size(), nb = sets[b].size();
          std::size_t lo = na < nb ? na : nb, hi = na < nb ? nb : na;
          double bound = hi == 0 ? 0.0 : static_cast<double>(lo) / static_cast<double>(hi);
          if (bound < threshold) continue;
          if (lo == 0) {
            similarity = 0.0;
          } else {
            std::size_t common = 0;
            for (std::uint32_t t : sets[b]) common += (mark[t] == stamp);
            similarity = static_cast<double>(common) / static_cast<double>(na + nb - common);
          }
        }
        if (similarity >= threshold) {
          bool keep_a = KeepFirst(items[a], items[b]);
          out.emplace_back(keep_a ? b : a, keep_a ? a : b);
          archived[keep_a ? q : p] = 1;
          if (!keep_a) break;
        }
      }
    }
  });
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (auto& g : per_group) out.insert(out.end(), g.begin(), g.end());
  return out;
}

}  // namespace qo::memory
