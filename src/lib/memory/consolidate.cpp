#include "lib/memory/consolidate.hpp"

#include <algorithm>
#include <cmath>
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
// How many of a set's `n` tokens, rarest first, a set it matches must share one of: n - o + 1, where o
// is the least overlap c whose c / n reaches `threshold` as the comparison computes it. A pair that
// reaches the threshold has c / |A ∪ B| >= threshold, so c / n >= threshold for both sizes (division
// rounds monotonically), and two sets sharing o tokens share one among the first n - o + 1 of each.
// 0 when no overlap reaches it (a threshold above 1).
std::uint32_t PrefixLength(std::size_t n, double threshold) {
  if (!(threshold <= 1.0)) return 0;
  std::size_t c = static_cast<std::size_t>(std::max(0.0, std::floor(threshold * static_cast<double>(n))));
  c = c > 1 ? c - 1 : 1;  // a step below the estimate, then up to the exact least overlap
  while (c <= n && !(static_cast<double>(c) / static_cast<double>(n) >= threshold)) ++c;
  return c > n ? 0 : static_cast<std::uint32_t>(n - c + 1);
}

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
  // With a positive threshold, a pair can reach it only when the two sets share a token among the
  // first few of each in one fixed order (rarest first): the rest are never compared (prefix
  // filtering). Without one, every pair may match, empty sets included.
  const bool filtered = threshold > 0.0;
  std::vector<std::vector<std::uint32_t>> ranked;  // each set by rank, rarest first
  std::vector<std::uint32_t> prefix_len;           // how many of them a match must touch
  if (filtered) {
    std::vector<std::uint32_t> df(ids.size(), 0);
    for (const auto& set : sets) {
      for (std::uint32_t t : set) ++df[t];
    }
    std::vector<std::uint32_t> by_rank(ids.size());
    for (std::uint32_t t = 0; t < by_rank.size(); ++t) by_rank[t] = t;
    std::sort(by_rank.begin(), by_rank.end(),
              [&](std::uint32_t x, std::uint32_t y) { return df[x] != df[y] ? df[x] < df[y] : x < y; });
    std::vector<std::uint32_t> rank(ids.size());
    for (std::uint32_t r = 0; r < by_rank.size(); ++r) rank[by_rank[r]] = r;
    ranked.resize(items.size());
    prefix_len.resize(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      for (std::uint32_t t : sets[i]) ranked[i].push_back(rank[t]);
      std::sort(ranked[i].begin(), ranked[i].end());
      prefix_len[i] = PrefixLength(ranked[i].size(), threshold);
    }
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
    // Compares anchor p with q as every pair is compared; true when q is settled and the anchor
    // lost (its run ends).
    auto compare = [&](std::size_t p, std::size_t q) {
      std::size_t a = members[p], b = members[q];
      double similarity;
      if (cosine && items[a].has_embedding && items[b].has_embedding) {
        similarity = Cosine(items[a].embedding, items[b].embedding);
      } else {
        // Jaccard never exceeds min(|A|, |B|) / max(|A|, |B|): skip pairs whose sizes rule it out.
        std::size_t na = sets[a].size(), nb = sets[b].size();
        std::size_t lo = na < nb ? na : nb, hi = na < nb ? nb : na;
        double bound = hi == 0 ? 0.0 : static_cast<double>(lo) / static_cast<double>(hi);
        if (bound < threshold) return false;
        if (lo == 0) {
          similarity = 0.0;
        } else {
          std::size_t common = 0;
          for (std::uint32_t t : sets[b]) common += (mark[t] == stamp);
          similarity = static_cast<double>(common) / static_cast<double>(na + nb - common);
        }
      }
      if (!(similarity >= threshold)) return false;
      bool keep_a = KeepFirst(items[a], items[b]);
      out.emplace_back(keep_a ? b : a, keep_a ? a : b);
      archived[keep_a ? q : p] = 1;
      return !keep_a;
    };
    if (!filtered) {
      for (std::size_t p = 0; p < members.size(); ++p) {
        if (archived[p]) continue;
        ++stamp;
        for (std::uint32_t t : sets[members[p]]) mark[t] = stamp;
        for (std::size_t q = p + 1; q < members.size(); ++q) {
          if (!archived[q] && compare(p, q)) break;
        }
      }
      return;
    }
    // Members by the tokens of their prefixes (ascending positions per token), and, when cosine
    // compares vectors, the members that carry one: an anchor's candidates are the members after it
    // in these lists, visited in ascending order as the all-pairs loop visits them.
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> postings;
    std::vector<std::uint32_t> with_vector;
    for (std::size_t p = 0; p < members.size(); ++p) {
      std::size_t i = members[p];
      for (std::uint32_t k = 0; k < prefix_len[i]; ++k) postings[ranked[i][k]].push_back(static_cast<std::uint32_t>(p));
      if (cosine && items[i].has_embedding) with_vector.push_back(static_cast<std::uint32_t>(p));
    }
    using Cursor = std::pair<const std::uint32_t*, const std::uint32_t*>;  // next, end
    std::vector<Cursor> cursors;
    auto later = [](Cursor x, Cursor y) { return *x.first > *y.first; };  // a min-heap on the next position
    for (std::size_t p = 0; p < members.size(); ++p) {
      if (archived[p]) continue;
      std::size_t a = members[p];
      ++stamp;
      for (std::uint32_t t : sets[a]) mark[t] = stamp;
      cursors.clear();
      auto add = [&](const std::vector<std::uint32_t>& list) {
        auto from = std::upper_bound(list.begin(), list.end(), static_cast<std::uint32_t>(p));
        if (from != list.end()) cursors.emplace_back(list.data() + (from - list.begin()), list.data() + list.size());
      };
      for (std::uint32_t k = 0; k < prefix_len[a]; ++k) add(postings[ranked[a][k]]);
      if (cosine && items[a].has_embedding) add(with_vector);
      std::make_heap(cursors.begin(), cursors.end(), later);
      std::size_t last = p;
      while (!cursors.empty()) {
        std::pop_heap(cursors.begin(), cursors.end(), later);
        Cursor& c = cursors.back();
        std::size_t q = *c.first;
        if (++c.first == c.second) {
          cursors.pop_back();
        } else {
          std::push_heap(cursors.begin(), cursors.end(), later);
        }
        if (q == last) continue;  // reached through another token
        last = q;
        if (!archived[q] && compare(p, q)) break;
      }
    }
  });
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (auto& g : per_group) out.insert(out.end(), g.begin(), g.end());
  return out;
}

}  // namespace qo::memory
