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

namespace {

using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;

// The items' memory-type groups, in order of first occurrence, and each one's members in order.
struct Groups {
  std::vector<int> order;
  std::map<int, std::vector<std::size_t>> members;
};

Groups GroupItems(const std::vector<DedupItem>& items) {
  Groups g;
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto [it, fresh] = g.members.try_emplace(items[i].group);
    if (fresh) g.order.push_back(items[i].group);
    it->second.push_back(i);
  }
  return g;
}

// Tokens of one content (views into a lower-cased copy for ASCII text).
struct Tokens {
  std::string lowered;
  std::vector<std::string> owned;
  std::vector<std::string_view> views;
};

// Tokens of every content, in chunks per task.
std::vector<Tokens> TokenizeAll(const std::vector<DedupItem>& items, unsigned threads) {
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
  return tokens;
}

// Every item's token set as ids: each token interned once, each set a sorted list of distinct ids.
struct TokenSets {
  std::vector<std::vector<std::uint32_t>> sets;
  std::size_t distinct = 0;  // the number of ids
};

TokenSets InternTokens(const std::vector<Tokens>& tokens) {
  TokenSets out;
  std::unordered_map<std::string_view, std::uint32_t> ids;
  out.sets.resize(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::vector<std::uint32_t>& set = out.sets[i];
    set.reserve(tokens[i].views.size());
    for (std::string_view t : tokens[i].views) {
      auto [it, fresh] = ids.try_emplace(t, static_cast<std::uint32_t>(ids.size()));
      set.push_back(it->second);
    }
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
  }
  out.distinct = ids.size();
  return out;
}

// Each set by rank, rarest first, and how many of them a match must touch.
struct Prefixes {
  std::vector<std::vector<std::uint32_t>> ranked;
  std::vector<std::uint32_t> prefix_len;
};

Prefixes RankPrefixes(const TokenSets& tokens, double threshold) {
  const std::size_t distinct = tokens.distinct;
  const auto& sets = tokens.sets;
  Prefixes out;
  std::vector<std::uint32_t> df(distinct, 0);
  for (const auto& set : sets) {
    for (std::uint32_t t : set) ++df[t];
  }
  std::vector<std::uint32_t> by_rank(distinct);
  for (std::uint32_t t = 0; t < by_rank.size(); ++t) by_rank[t] = t;
  std::sort(by_rank.begin(), by_rank.end(),
            [&](std::uint32_t x, std::uint32_t y) { return df[x] != df[y] ? df[x] < df[y] : x < y; });
  std::vector<std::uint32_t> rank(distinct);
  for (std::uint32_t r = 0; r < by_rank.size(); ++r) rank[by_rank[r]] = r;
  out.ranked.resize(sets.size());
  out.prefix_len.resize(sets.size());
  for (std::size_t i = 0; i < sets.size(); ++i) {
    for (std::uint32_t t : sets[i]) out.ranked[i].push_back(rank[t]);
    std::sort(out.ranked[i].begin(), out.ranked[i].end());
    out.prefix_len[i] = PrefixLength(out.ranked[i].size(), threshold);
  }
  return out;
}

// The duplicate plan of one group, `members` its items in order.
class GroupPlan {
 public:
  GroupPlan(const std::vector<DedupItem>& items, const TokenSets& tokens, const std::vector<std::size_t>& members,
            double threshold, bool cosine, Pairs& out)
      : items_(items),
        sets_(tokens.sets),
        members_(members),
        threshold_(threshold),
        cosine_(cosine),
        out_(out),
        archived_(members.size(), 0),
        mark_(tokens.distinct, 0) {}

  // Compares every pair as the all-pairs loop does.
  void AllPairs() {
    for (std::size_t p = 0; p < members_.size(); ++p) {
      if (archived_[p]) continue;
      MarkAnchor(p);
      for (std::size_t q = p + 1; q < members_.size(); ++q) {
        if (!archived_[q] && Compare(p, q)) break;
      }
    }
  }

  // Compares only the pairs that share a token of their prefixes (or that cosine compares), in the
  // all-pairs loop's order.
  void Filtered(const Prefixes& prefixes);

 private:
  // Marks the anchor's tokens: mark_[t] == stamp_ when token t belongs to the current anchor, so
  // that an intersection is a count of lookups instead of a merge.
  void MarkAnchor(std::size_t p) {
    ++stamp_;
    for (std::uint32_t t : sets_[members_[p]]) mark_[t] = stamp_;
  }

  // Compares anchor p with q as every pair is compared; true when q is settled and the anchor
  // lost (its run ends).
  bool Compare(std::size_t p, std::size_t q) {
    std::size_t a = members_[p], b = members_[q];
    double similarity;
    if (cosine_ && items_[a].has_embedding && items_[b].has_embedding) {
      similarity = Cosine(items_[a].embedding, items_[b].embedding);
    } else {
      // Jaccard never exceeds min(|A|, |B|) / max(|A|, |B|): skip pairs whose sizes rule it out.
      std::size_t na = sets_[a].size(), nb = sets_[b].size();
      std::size_t lo = na < nb ? na : nb, hi = na < nb ? nb : na;
      double bound = hi == 0 ? 0.0 : static_cast<double>(lo) / static_cast<double>(hi);
      if (bound < threshold_) return false;
      if (lo == 0) {
        similarity = 0.0;
      } else {
        std::size_t common = 0;
        for (std::uint32_t t : sets_[b]) common += (mark_[t] == stamp_);
        similarity = static_cast<double>(common) / static_cast<double>(na + nb - common);
      }
    }
    if (!(similarity >= threshold_)) return false;
    bool keep_a = KeepFirst(items_[a], items_[b]);
    out_.emplace_back(keep_a ? b : a, keep_a ? a : b);
    archived_[keep_a ? q : p] = 1;
    return !keep_a;
  }

  const std::vector<DedupItem>& items_;
  const std::vector<std::vector<std::uint32_t>>& sets_;
  const std::vector<std::size_t>& members_;
  const double threshold_;
  const bool cosine_;
  Pairs& out_;
  std::vector<char> archived_;
  std::vector<std::uint32_t> mark_;
  std::uint32_t stamp_ = 0;
};

void GroupPlan::Filtered(const Prefixes& prefixes) {
  const auto& ranked = prefixes.ranked;
  const auto& prefix_len = prefixes.prefix_len;
  // Members by the tokens of their prefixes (ascending positions per token), and, when cosine
  // compares vectors, the members that carry one: an anchor's candidates are the members after it
  // in these lists, visited in ascending order as the all-pairs loop visits them.
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> postings;
  std::vector<std::uint32_t> with_vector;
  for (std::size_t p = 0; p < members_.size(); ++p) {
    std::size_t i = members_[p];
    for (std::uint32_t k = 0; k < prefix_len[i]; ++k) postings[ranked[i][k]].push_back(static_cast<std::uint32_t>(p));
    if (cosine_ && items_[i].has_embedding) with_vector.push_back(static_cast<std::uint32_t>(p));
  }
  using Cursor = std::pair<const std::uint32_t*, const std::uint32_t*>;  // next, end
  std::vector<Cursor> cursors;
  auto later = [](Cursor x, Cursor y) { return *x.first > *y.first; };  // a min-heap on the next position
  for (std::size_t p = 0; p < members_.size(); ++p) {
    if (archived_[p]) continue;
    std::size_t a = members_[p];
    MarkAnchor(p);
    cursors.clear();
    auto add = [&](const std::vector<std::uint32_t>& list) {
      auto from = std::upper_bound(list.begin(), list.end(), static_cast<std::uint32_t>(p));
      if (from != list.end()) cursors.emplace_back(list.data() + (from - list.begin()), list.data() + list.size());
    };
    for (std::uint32_t k = 0; k < prefix_len[a]; ++k) add(postings[ranked[a][k]]);
    if (cosine_ && items_[a].has_embedding) add(with_vector);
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
      if (!archived_[q] && Compare(p, q)) break;
    }
  }
}

}  // namespace

Pairs PlanDuplicates(const std::vector<DedupItem>& items, double threshold, bool cosine, unsigned threads) {
  const Groups groups = GroupItems(items);
  const std::vector<Tokens> tokens = TokenizeAll(items, threads);
  const TokenSets sets = InternTokens(tokens);
  // With a positive threshold, a pair can reach it only when the two sets share a token among the
  // first few of each in one fixed order (rarest first): the rest are never compared (prefix
  // filtering). Without one, every pair may match, empty sets included.
  const bool filtered = threshold > 0.0;
  Prefixes prefixes;
  if (filtered) prefixes = RankPrefixes(sets, threshold);
  std::vector<Pairs> per_group(groups.order.size());
  ParallelFor(groups.order.size(), threads, [&](std::size_t gi) {
    GroupPlan plan(items, sets, groups.members.at(groups.order[gi]), threshold, cosine, per_group[gi]);
    if (filtered) {
      plan.Filtered(prefixes);
    } else {
      plan.AllPairs();
    }
  });
  Pairs out;
  for (auto& g : per_group) out.insert(out.end(), g.begin(), g.end());
  return out;
}

}  // namespace qo::memory
