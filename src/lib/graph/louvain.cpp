#include "lib/graph/louvain.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <numeric>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "lib/base/small_table.hpp"
#include "lib/parallel/pool.hpp"

namespace qo::graph {

namespace {

using Edges = std::vector<std::tuple<int32_t, int32_t, double>>;

uint64_t Mix(uint64_t h, uint64_t v) { return qo::HashCombine(h, v) * 0xff51afd7ed558ccdULL; }

uint64_t Bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

// One graph level in flat arrays. Nodes are numbered by visit position (ascending name); row p is
// [begin[p], end[p]) of `nb` and `w`: p's neighbours in map order, each weight summed in the order
// of its additions. Self loops stay in the rows: they count in a node's degree, never as a move.
struct Level {
  size_t n = 0;
  std::vector<size_t> begin, end;
  std::unique_ptr<int32_t[]> nb;  // left uninitialised until written: the arrays run to millions
  std::unique_ptr<double[]> w;
  std::vector<int32_t> ins;  // visit positions in the order the level's map holds its nodes

  size_t Arcs() const { return n == 0 ? 0 : end[n - 1]; }  // rows start at 0 and follow each other

  // Room for `total` arcs, and kPad neighbour slots past them holding node 0: local moving reads
  // neighbours some arcs ahead of the one it is at, through the gaps merges leave (filled with 0
  // too) and past the last row.
  static constexpr size_t kPad = 16;
  void Allocate(size_t total) {
    nb.reset(new int32_t[total + kPad]);
    w.reset(new double[total]);
    std::fill(nb.get() + total, nb.get() + total + kPad, 0);
  }
};

// Threads for a pass over `values` scattered reads or writes. lib/parallel's own threshold counts
// streamed values, which cost a fraction of a cache miss each, so scattered passes size their
// parts here: one per 16Ki values (some 50 microseconds of work), up to the pool's threads.
// Each part also keeps an array over the nodes (`per_part` entries): parts are capped so that those
// arrays together stay within the size of the values themselves, however sparse the graph.
size_t PartsFor(size_t values, size_t per_part) {
  if (values < (size_t{1} << 15)) return 1;
  const size_t cap = per_part == 0 ? values : std::max<size_t>(1, values / per_part);
  return std::min<size_t>({qo::parallel::PoolThreads(), values >> 14, cap});
}

void EachPart(size_t parts, const std::function<void(size_t)>& fn) {
  qo::parallel::ForEachIndex(parts, parts, fn);
}

// Cuts the rows [0, n) of a level laid out in row order into `parts` runs of about equal arcs, so
// that one hub does not leave the other threads waiting. Returns parts + 1 row boundaries.
std::vector<size_t> RowCuts(const std::vector<size_t>& row_begin, size_t n, size_t total, size_t parts) {
  std::vector<size_t> cuts(parts + 1, n);
  cuts[0] = 0;
  for (size_t t = 1; t < parts; ++t) {
    size_t target = total / parts * t;
    cuts[t] = size_t(std::lower_bound(row_begin.begin(), row_begin.begin() + ptrdiff_t(n), target) - row_begin.begin());
  }
  for (size_t t = 1; t <= parts; ++t) cuts[t] = std::max(cuts[t], cuts[t - 1]);
  return cuts;
}

// Merges the repeated neighbours of every row in place: first appearances keep their order, and
// a repeat's weight is added to the first one's in sequence order.
void MergeRows(Level& g) {
  const size_t parts = PartsFor(g.Arcs(), g.n);
  const std::vector<size_t> cuts = RowCuts(g.begin, g.n, g.Arcs(), parts);
  EachPart(parts, [&](size_t t) {
    std::vector<int32_t> stamp(g.n, -1);
    std::vector<uint32_t> at(g.n);
    int32_t* nb = g.nb.get();
    double* w = g.w.get();
    for (size_t p = cuts[t]; p < cuts[t + 1]; ++p) {
      const size_t first = g.begin[p];
      size_t out = first;
      for (size_t i = first, end = g.end[p]; i < end; ++i) {
        const int32_t d = nb[i];
        if (stamp[size_t(d)] != int32_t(p)) {
          stamp[size_t(d)] = int32_t(p);
          at[size_t(d)] = uint32_t(out - first);
          nb[out] = d;
          w[out] = w[i];
          ++out;
        } else {
          w[first + at[size_t(d)]] += w[i];
        }
      }
      std::fill(nb + out, nb + g.end[p], 0);
      g.end[p] = out;
    }
  });
}

// Level 0 from the input edges (endpoints as indexes, `rank` their visit positions): every edge
// but a self loop adds its weight both ways, rows list neighbours in the order edges first name
// them. A stable counting sort by source, cut into chunks of edges that each thread scatters to
// its own offsets, then the merge of repeats.
Level LevelZero(size_t n, const Edges& edges, const std::vector<int32_t>& rank) {
  Level g;
  g.n = n;
  g.begin.assign(n, 0);
  g.end.assign(n, 0);
  g.ins.resize(n);
  std::iota(g.ins.begin(), g.ins.end(), 0);
  const size_t m = edges.size();
  const size_t chunks = PartsFor(2 * m, n);
  auto chunk_begin = [&](size_t t) { return m / chunks * t + std::min(t, m % chunks); };
  std::vector<std::vector<size_t>> count(chunks);
  EachPart(chunks, [&](size_t t) {
    std::vector<size_t>& c = count[t];
    c.assign(n, 0);
    for (size_t i = chunk_begin(t), e = chunk_begin(t + 1); i < e; ++i) {
      const auto& [a, b, w] = edges[i];
      if (a == b) continue;
      ++c[size_t(rank[size_t(a)])];
      ++c[size_t(rank[size_t(b)])];
    }
  });
  // Row p starts after every row before it; within it, chunk t's arcs follow chunk t - 1's.
  const size_t node_parts = PartsFor(n * chunks, 0);
  auto node_begin = [&](size_t t) { return n / node_parts * t + std::min(t, n % node_parts); };
  EachPart(node_parts, [&](size_t t) {
    for (size_t p = node_begin(t), e = node_begin(t + 1); p < e; ++p) {
      size_t size = 0;
      for (size_t c = 0; c < chunks; ++c) size += count[c][p];
      g.end[p] = size;
    }
  });
  size_t total = 0;
  for (size_t p = 0; p < n; ++p) {
    g.begin[p] = total;
    total += g.end[p];
  }
  EachPart(node_parts, [&](size_t t) {
    for (size_t p = node_begin(t), e = node_begin(t + 1); p < e; ++p) {
      size_t off = g.begin[p];
      for (size_t c = 0; c < chunks; ++c) {
        const size_t here = count[c][p];
        count[c][p] = off;
        off += here;
      }
      g.end[p] = off;
    }
  });
  g.Allocate(total);
  EachPart(chunks, [&](size_t t) {
    std::vector<size_t>& off = count[t];
    int32_t* nb = g.nb.get();
    double* wt = g.w.get();
    for (size_t i = chunk_begin(t), e = chunk_begin(t + 1); i < e; ++i) {
      const auto& [a, b, w] = edges[i];
      if (a == b) continue;
      const int32_t ra = rank[size_t(a)], rb = rank[size_t(b)];
      size_t at = off[size_t(ra)]++;
      nb[at] = rb;
      wt[at] = w;
      at = off[size_t(rb)]++;
      nb[at] = ra;
      wt[at] = w;
    }
  });
  count.clear();
  MergeRows(g);
  return g;
}

// The numbers 0..k-1 in the order of their decimal text ("0", "1", "10", "100", ..., "11", ...,
// "2"): a walk of the digit tree, no sort.
std::vector<int32_t> TextOrder(int32_t k) {
  std::vector<int32_t> out;
  if (k <= 0) return out;
  out.reserve(size_t(k));
  out.push_back(0);
  const int64_t last = k - 1;
  int64_t cur = 1;
  for (int64_t i = 0; i < last; ++i) {
    out.push_back(int32_t(cur));
    if (cur * 10 <= last) {
      cur *= 10;
    } else {
      if (cur >= last) cur /= 10;
      ++cur;
      while (cur % 10 == 0) cur /= 10;
    }
  }
  return out;
}

// The next level from `g` and its labels (by visit position, 0..k-1): super node "c<label>" for
// each label, visited in the text order of those names (`vis` sends a label to its position),
// entered in the order its label is first met over g's map order; its row is the rows of its
// members, in g's map order, relabelled and merged. Rows are written in parallel, each by one
// thread, so the sums keep their order.
Level Aggregate(const Level& g, const std::vector<int32_t>& labels, int32_t k, std::vector<int32_t>& vis) {
  Level next;
  next.n = size_t(k);
  const std::vector<int32_t> text = TextOrder(k);
  vis.assign(size_t(k), 0);
  for (size_t i = 0; i < text.size(); ++i) vis[size_t(text[i])] = int32_t(i);
  std::vector<int32_t> members_at(size_t(k) + 1, 0);
  std::vector<char> seen(size_t(k), 0);
  for (int32_t p : g.ins) {
    const int32_t v = vis[size_t(labels[size_t(p)])];
    ++members_at[size_t(v) + 1];
    if (!seen[size_t(v)]) {
      seen[size_t(v)] = 1;
      next.ins.push_back(v);
    }
  }
  for (size_t v = 0; v < size_t(k); ++v) members_at[v + 1] += members_at[v];
  std::vector<int32_t> members(g.n);
  {
    std::vector<int32_t> fill(members_at.begin(), members_at.end() - 1);
    for (int32_t p : g.ins) members[size_t(fill[size_t(vis[size_t(labels[size_t(p)])])]++)] = p;
  }
  next.begin.assign(size_t(k), 0);
  next.end.assign(size_t(k), 0);
  size_t total = 0;
  for (size_t v = 0; v < size_t(k); ++v) {
    next.begin[v] = total;
    for (int32_t i = members_at[v]; i < members_at[v + 1]; ++i) {
      const size_t p = size_t(members[size_t(i)]);
      total += g.end[p] - g.begin[p];
    }
  }
  next.Allocate(total);
  const size_t parts = PartsFor(total, size_t(k));
  const std::vector<size_t> cuts = RowCuts(next.begin, next.n, total, parts);
  EachPart(parts, [&](size_t t) {
    std::vector<int32_t> stamp(size_t(k), -1);
    std::vector<uint32_t> at(static_cast<size_t>(k));
    int32_t* nb = next.nb.get();
    double* wt = next.w.get();
    for (size_t v = cuts[t]; v < cuts[t + 1]; ++v) {
      const size_t first = next.begin[v];
      size_t out = first;
      for (int32_t i = members_at[v]; i < members_at[v + 1]; ++i) {
        const size_t p = size_t(members[size_t(i)]);
        for (size_t a = g.begin[p], e = g.end[p]; a < e; ++a) {
          const int32_t d = vis[size_t(labels[size_t(g.nb[a])])];
          if (stamp[size_t(d)] != int32_t(v)) {
            stamp[size_t(d)] = int32_t(v);
            at[size_t(d)] = uint32_t(out - first);
            nb[out] = d;
            wt[out] = g.w[a];
            ++out;
          } else {
            wt[first + at[size_t(d)]] += g.w[a];
          }
        }
      }
      std::fill(nb + out, nb + (v + 1 < next.n ? next.begin[v + 1] : total), 0);
      next.end[v] = out;
    }
  });
  return next;
}

// Whether every sum local moving makes over `g`'s weights is exact in doubles: each weight a whole
// multiple of one power of two (the smallest one any weight needs), and the weights' magnitudes
// together below 2^52 of it. Then a community's degree total depends on its members alone, whatever
// the order of the moves that made it, and taking a node out and putting it back leaves it as it was.
bool SumsAreExact(const Level& g) {
  int low = INT_MAX;  // the exponent of the lowest bit any weight sets
  double magnitude = 0.0;
  for (size_t p = 0; p < g.n; ++p) {
    for (size_t a = g.begin[p], e = g.end[p]; a < e; ++a) {
      const double w = g.w[a];
      if (w == 0.0) continue;
      if (!std::isfinite(w)) return false;
      int exp = 0;
      const double frac = std::frexp(std::fabs(w), &exp);  // w = frac * 2^exp, frac in [0.5, 1)
      const uint64_t mantissa = uint64_t(std::ldexp(frac, 53));
      low = std::min(low, exp - 53 + std::countr_zero(mantissa));
      magnitude += std::fabs(w);
    }
  }
  if (low == INT_MAX) return true;  // no weight: nothing to sum
  return low > -1000 && magnitude < std::ldexp(1.0, 52 + low);
}

// A set of nodes taken in ascending order: one bit a node, and a bit for each word that has any.
class NodeSet {
 public:
  static constexpr size_t kNone = SIZE_MAX;
  explicit NodeSet(size_t n) : n_(n), bits_((n + 63) / 64, 0), words_((bits_.size() + 63) / 64, 0) {}

  void Add(size_t x) {
    bits_[x >> 6] |= uint64_t{1} << (x & 63);
    words_[x >> 12] |= uint64_t{1} << ((x >> 6) & 63);
  }
  // Every node from `from` on.
  void AddFrom(size_t from) {
    for (size_t x = from; x < n_ && (x & 63) != 0; ++x) Add(x);
    for (size_t w = (from + 63) / 64; w < bits_.size(); ++w) {
      const size_t last = std::min<size_t>(64, n_ - w * 64);
      bits_[w] = last == 64 ? ~uint64_t{0} : (uint64_t{1} << last) - 1;
      words_[w >> 6] |= uint64_t{1} << (w & 63);
    }
  }
  // The first node at `from` or after, taken out of the set; kNone when there is none.
  size_t Take(size_t from) {
    if (from >= n_) return kNone;
    size_t w = from >> 6;
    uint64_t here = bits_[w] & (~uint64_t{0} << (from & 63));
    if (here == 0) {
      w = NextWord(w + 1);
      if (w == kNone) return kNone;
      here = bits_[w];
    }
    const size_t x = (w << 6) | size_t(std::countr_zero(here));
    bits_[w] &= ~(uint64_t{1} << (x & 63));
    if (bits_[w] == 0) words_[w >> 6] &= ~(uint64_t{1} << (w & 63));
    return x;
  }

 private:
  size_t NextWord(size_t w) const {
    if (w >= bits_.size()) return kNone;
    size_t s = w >> 6;
    uint64_t here = words_[s] & (~uint64_t{0} << (w & 63));
    while (here == 0) {
      if (++s >= words_.size()) return kNone;
      here = words_[s];
    }
    return (s << 6) | size_t(std::countr_zero(here));
  }

  size_t n_;
  std::vector<uint64_t> bits_, words_;
};

// Local moving on `g`: each node's label by smallest member, by visit position. A community is
// named by the visit position of the node it started from, so the smallest name is the smallest id.
//
// A pass visits the nodes in ascending order, and a pass that moves nothing ends the level. Where
// the sums are exact (SumsAreExact) and the rows symmetric, a visit whose inputs are as they were
// at the node's last visit, which left it where it was, leaves it there again and changes nothing:
// so a pass visits only the nodes whose inputs a move changed since (the neighbours of a node that
// moved, and the members of the two communities it left and joined, with their neighbours), with
// the same moves in the same order as a visit of every node. Late passes move a few nodes each, and
// a level of many nodes runs thousands of them. A pass whose moves reach more than an eighth of the
// level's arcs visits every node from there on, and every node in the next pass, as the plain loop
// does: the marks cost at most an eighth of a pass more.
// Node visits of local moving in the process, summed at the end of each level (LouvainVisits).
std::atomic<uint64_t> visits_made{0};

class LocalMoving {
 public:
  explicit LocalMoving(const Level& g)
      : g_(g), n_(g.n), nb_(g.nb.get()), w_(g.w.get()), k_(g.n, 0.0), com_(g.n), where_(g.n, 0) {
    for (size_t p = 0; p < n_; ++p) {
      double deg = 0.0;
      for (size_t a = g.begin[p], e = g.end[p]; a < e; ++a) {
        two_m_ += w_[a];
        deg += w_[a];
      }
      k_[p] = deg;
    }
    size_t longest = 0;
    for (size_t p = 0; p < n_; ++p) longest = std::max(longest, g.end[p] - g.begin[p]);
    std::iota(com_.begin(), com_.end(), 0);
    sigma_tot_ = k_;
    cands_.resize(longest + 2);
    cand_w_.resize(longest + 2);
  }

  std::vector<int32_t> Run(bool symmetric) {
    std::vector<int32_t> labels(n_, 0);
    if (n_ == 0) return labels;
    if (two_m_ == 0.0) {
      std::iota(labels.begin(), labels.end(), 0);
      return labels;
    }
    if (symmetric && SumsAreExact(g_)) {
      MarkedPasses();
    } else {
      PlainPasses();
    }
    visits_made.fetch_add(visits_, std::memory_order_relaxed);
    // Labels by smallest member: nodes taken in visit order.
    std::vector<int32_t> remap(n_, -1);
    int32_t next = 0;
    for (size_t p = 0; p < n_; ++p) {
      int32_t& r = remap[size_t(com_[p])];
      if (r < 0) r = next++;
      labels[p] = r;
    }
    return labels;
  }

 private:
  // Visits node p: moves it to the community of best gain. Returns whether it moved.
  bool Visit(size_t p) {
    ++visits_;
    const int32_t me = int32_t(p);
    const int32_t n_com = com_[p];
    const double k_i = k_[p];
    uint32_t count = 0;
    cand_w_[0] = 0.0;
    for (size_t a = g_.begin[p], end = g_.end[p]; a < end; ++a) {
      // The lookups of the arcs ahead started now (their rows are padded for it), so that their
      // misses overlap.
      __builtin_prefetch(&com_[size_t(nb_[a + Level::kPad])]);
      __builtin_prefetch(&where_[size_t(com_[size_t(nb_[a + Level::kPad / 2])])]);
      const int32_t q = nb_[a];
      if (q == me) continue;
      const int32_t c = com_[size_t(q)];
      // Without branches: whether a community is new to this visit is a coin toss, and a
      // mispredicted branch here would serialise the misses of the lookups around it.
      // cand_w_[count] is kept at 0.0, so a new entry starts from 0.0 like an old one from its sum.
      const uint32_t i = where_[size_t(c)];
      const uint32_t hit = uint32_t(i < count) & uint32_t(cands_[i] == c);
      const uint32_t mask = 0u - hit;
      const uint32_t j = (i & mask) | (count & ~mask);
      where_[size_t(c)] = j;
      cands_[j] = c;
      cand_w_[j] = cand_w_[j] + w_[a];
      count += 1 - hit;
      cand_w_[count] = 0.0;
    }
    sigma_tot_[size_t(n_com)] -= k_i;
    int32_t best_com = n_com;
    const uint32_t own_at = where_[size_t(n_com)];
    const double own = own_at < count && cands_[own_at] == n_com ? cand_w_[own_at] : 0.0;
    double best_gain = own - (sigma_tot_[size_t(n_com)] * k_i) / two_m_;
    // The scan in ascending id with a strict improvement picks the smallest id among the
    // candidates of greatest gain, when that gain beats staying. The same choice made in touch
    // order spares sorting the candidates, which for a hub are thousands per visit. Staying ties
    // with nothing: once another community leads, its gain is above the stay value, which is
    // also n_com's own gain.
    for (uint32_t i = 0; i < count; ++i) {
      const int32_t c = cands_[i];
      const double gain = cand_w_[i] - (sigma_tot_[size_t(c)] * k_i) / two_m_;
      if (gain > best_gain || (gain == best_gain && best_com != n_com && c < best_com)) {
        best_gain = gain;
        best_com = c;
      }
    }
    sigma_tot_[size_t(best_com)] += k_i;
    if (best_com == n_com) return false;
    com_[p] = best_com;
    return true;
  }

  // Every node in every pass. A pass that recreates an earlier pass's whole state ends the level.
  void PlainPasses() {
    std::unordered_set<uint64_t> seen_states;
    bool improved = true;
    while (improved) {
      improved = false;
      for (size_t p = 0; p < n_; ++p) improved |= Visit(p);
      if (improved) {
        uint64_t h = 0x84222325cbf29ce4ULL;
        for (size_t p = 0; p < n_; ++p) h = Mix(Mix(h, uint64_t(uint32_t(com_[p]))), Bits(sigma_tot_[p]));
        if (!seen_states.insert(h).second) break;  // a cycle: this run would never end
      }
    }
  }

  // The nodes whose inputs changed, in each pass. The state is the community of every node (the
  // degree totals follow from it, the sums being exact): its digest is a sum over the nodes, kept
  // as they move.
  void MarkedPasses() {
    auto term = [](size_t p, int32_t c) { return Mix(Mix(0x84222325cbf29ce4ULL, p), uint64_t(uint32_t(c))); };
    uint64_t digest = 0;
    for (size_t p = 0; p < n_; ++p) digest += term(p, com_[p]);
    std::unordered_set<uint64_t> seen_states;
    head_.resize(n_);
    std::iota(head_.begin(), head_.end(), 0);
    next_member_.assign(n_, -1);
    prev_member_.assign(n_, -1);
    NodeSet now(n_), later(n_);
    now.AddFrom(0);
    for (;;) {
      bool improved = false;
      bool all = false;  // every node from here on is in this pass and the next
      size_t reach = 0;  // the nodes and arcs this pass's moves have marked
      for (size_t p = now.Take(0); p != NodeSet::kNone; p = now.Take(p + 1)) {
        const int32_t from = com_[p];
        if (!Visit(p)) continue;
        improved = true;
        const int32_t to = com_[p];
        digest += term(p, to) - term(p, from);
        Relink(p, from, to);
        if (all) continue;
        reach += MarkAround(p, {from, to}, now, later);
        if (reach > (g_.Arcs() + n_) / 8) {
          all = true;
          now.AddFrom(p + 1);
          later.AddFrom(0);
        }
      }
      if (!improved) break;
      if (!seen_states.insert(digest).second) break;  // a cycle: this run would never end
      std::swap(now, later);
    }
  }

  // Node p, out of community `from`'s members, into `to`'s.
  void Relink(size_t p, int32_t from, int32_t to) {
    const int32_t before = prev_member_[p], after = next_member_[p];
    if (before >= 0) {
      next_member_[size_t(before)] = after;
    } else {
      head_[size_t(from)] = after;
    }
    if (after >= 0) prev_member_[size_t(after)] = before;
    prev_member_[p] = -1;
    next_member_[p] = head_[size_t(to)];
    if (head_[size_t(to)] >= 0) prev_member_[size_t(head_[size_t(to)])] = int32_t(p);
    head_[size_t(to)] = int32_t(p);
  }

  // Marks the members of `coms` and their neighbours, after p's move: in this pass those after p,
  // in the next one the others. Returns the nodes and arcs looked at.
  size_t MarkAround(size_t p, std::initializer_list<int32_t> coms, NodeSet& now, NodeSet& later) {
    size_t reach = 0;
    auto mark = [&](size_t x) {
      if (x > p) {
        now.Add(x);
      } else {
        later.Add(x);
      }
    };
    for (int32_t c : coms) {
      for (int32_t x = head_[size_t(c)]; x >= 0; x = next_member_[size_t(x)]) {
        mark(size_t(x));
        for (size_t a = g_.begin[size_t(x)], e = g_.end[size_t(x)]; a < e; ++a) mark(size_t(nb_[a]));
        reach += 1 + g_.end[size_t(x)] - g_.begin[size_t(x)];
      }
    }
    return reach;
  }

  const Level& g_;
  const size_t n_;
  const int32_t* nb_;
  const double* w_;
  double two_m_ = 0.0;
  std::vector<double> k_;
  std::vector<int32_t> com_;  // the visit position of the node each community started from
  std::vector<double> sigma_tot_;
  // The candidates of one visit as a sparse set: `where_` (by community) points into the
  // dense `cands_` and `cand_w_`, and an entry counts only if it points back. Nothing to reset
  // between visits, and the hot arrays are a third the size of a stamped accumulator.
  std::vector<uint32_t> where_;
  std::vector<int32_t> cands_;
  std::vector<double> cand_w_;
  std::vector<int32_t> head_, next_member_, prev_member_;  // each community's members, linked
  uint64_t visits_ = 0;
};

std::vector<int32_t> MoveNodes(const Level& g, bool symmetric) { return LocalMoving(g).Run(symmetric); }

// The visit positions of `names` (ascending text, byte by byte). Sorted on each name's first eight
// bytes read as one big-endian number (zeros past its end), the whole texts compared only where
// those are equal: a shorter name padded with zeros still sorts before any longer one it begins.
std::vector<int32_t> RankOf(const std::vector<std::string_view>& names, std::vector<int32_t>* order_out) {
  const size_t n = names.size();
  struct Key {
    uint64_t head;
    int32_t index;
  };
  std::vector<Key> keys(n);
  for (size_t i = 0; i < n; ++i) {
    unsigned char bytes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(bytes, names[i].data(), std::min<size_t>(8, names[i].size()));
    uint64_t head = 0;
    for (unsigned char b : bytes) head = (head << 8) | b;
    keys[i] = Key{head, int32_t(i)};
  }
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (a.head != b.head) return a.head < b.head;
    return names[size_t(a.index)] < names[size_t(b.index)];
  });
  std::vector<int32_t> order(n), rank(n);
  for (size_t r = 0; r < n; ++r) {
    order[r] = keys[r].index;
    rank[size_t(keys[r].index)] = int32_t(r);
  }
  if (order_out != nullptr) *order_out = std::move(order);
  return rank;
}

}  // namespace

uint64_t LouvainVisits() { return visits_made.load(std::memory_order_relaxed); }

std::vector<int32_t> LouvainOneLevel(const LouvainLevel& level) {
  const size_t n = level.names.size();
  std::vector<int32_t> labels(n, 0);
  if (n == 0) return labels;
  std::vector<std::string_view> names(level.names.begin(), level.names.end());
  std::vector<int32_t> order;
  const std::vector<int32_t> pos = RankOf(names, &order);
  Level g;
  g.n = n;
  g.begin.resize(n);
  g.end.resize(n);
  size_t total = 0;
  for (const auto& list : level.adj) total += list.size();
  g.Allocate(total);
  size_t out = 0;
  for (size_t p = 0; p < n; ++p) {
    g.begin[p] = out;
    for (const auto& [nb, w] : level.adj[size_t(order[p])]) {
      g.nb[out] = pos[size_t(nb)];
      g.w[out] = w;
      ++out;
    }
    g.end[p] = out;
  }
  const std::vector<int32_t> by_visit = MoveNodes(g, /*symmetric=*/false);
  for (size_t i = 0; i < n; ++i) labels[i] = by_visit[size_t(pos[i])];
  return labels;
}

LouvainResult LouvainDetect(const std::vector<std::tuple<std::string, std::string, double>>& edges,
                            const std::vector<std::string>& nodes, int64_t max_level) {
  std::unordered_map<std::string_view, int32_t> first;  // id -> index in `ids` (order of appearance)
  std::vector<std::string_view> ids;
  auto see = [&](const std::string& id) {
    auto [it, fresh] = first.try_emplace(id, int32_t(ids.size()));
    if (fresh) ids.push_back(id);
    return it->second;
  };
  for (const std::string& id : nodes) see(id);
  Edges arcs;
  arcs.reserve(edges.size());
  for (const auto& [s, t, w] : edges) arcs.emplace_back(see(s), see(t), w);
  LouvainResult result = LouvainDetectIds(ids, arcs, max_level);
  result.nodes.reserve(result.order.size());
  for (int32_t i : result.order) result.nodes.emplace_back(ids[size_t(i)]);
  return result;
}

LouvainResult LouvainDetectIds(const std::vector<std::string_view>& ids, const Edges& edges, int64_t max_level) {
  LouvainResult result;
  const size_t n = ids.size();
  if (n == 0) return result;
  const std::vector<int32_t> rank = RankOf(ids, &result.order);

  // Level 0: nodes in ascending order, neighbours in the order edges first name them; a self loop
  // given as input carries no weight.
  Level cur = LevelZero(n, edges, rank);
  std::vector<int32_t> orig_to_super(n);  // input node (ascending) -> its node's visit position
  std::iota(orig_to_super.begin(), orig_to_super.end(), 0);

  for (int64_t level_idx = 0; level_idx < max_level; ++level_idx) {
    const std::vector<int32_t> partition = MoveNodes(cur, /*symmetric=*/true);
    std::vector<int32_t> level_map(n);
    for (size_t o = 0; o < n; ++o) level_map[o] = partition[size_t(orig_to_super[o])];
    if (level_idx > 0) {
      const std::vector<int32_t>& prev = result.levels.back();
      std::vector<char> done;
      std::vector<std::pair<int32_t, int32_t>> links;
      for (size_t o = 0; o < n; ++o) {
        size_t key = size_t(prev[o]);
        if (key >= done.size()) done.resize(key + 1, 0);
        if (!done[key]) {
          done[key] = 1;
          links.emplace_back(prev[o], level_map[o]);
        }
      }
      result.parents.push_back(std::move(links));
    }
    result.levels.push_back(std::move(level_map));
    int32_t num_comms = 0;
    for (int32_t l : partition) num_comms = std::max(num_comms, l + 1);
    if (size_t(num_comms) == cur.n) break;
    if (level_idx + 1 >= max_level) break;
    std::vector<int32_t> vis;
    Level next = Aggregate(cur, partition, num_comms, vis);
    for (size_t o = 0; o < n; ++o) orig_to_super[o] = vis[size_t(partition[size_t(orig_to_super[o])])];
    cur = std::move(next);
  }
  return result;
}

}  // namespace qo::graph
