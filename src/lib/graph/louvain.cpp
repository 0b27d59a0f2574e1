#include "lib/graph/louvain.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace qo::graph {

namespace {

uint64_t Mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h * 0xff51afd7ed558ccdULL;
}

uint64_t Bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

}  // namespace

std::vector<int32_t> LouvainOneLevel(const LouvainLevel& level) {
  const size_t n = level.names.size();
  std::vector<int32_t> labels(n, 0);
  if (n == 0) return labels;
  // Nodes in ascending name order; a community is named by the position of its first node.
  std::vector<int32_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](int32_t a, int32_t b) { return level.names[size_t(a)] < level.names[size_t(b)]; });
  std::vector<int32_t> pos(n);
  for (size_t p = 0; p < n; ++p) pos[size_t(order[p])] = int32_t(p);

  double links = 0.0;
  for (int32_t i : order) {
    for (const auto& [nb, w] : level.adj[size_t(i)]) links += w;
  }
  if (links == 0.0) {
    for (size_t i = 0; i < n; ++i) labels[i] = pos[i];
    return labels;
  }
  const double two_m = links;
  // Everything below is indexed by sorted position. The neighbours of all nodes lie in two flat
  // arrays (CSR), self loops left out: they count in a node's degree but never as a candidate.
  std::vector<size_t> first(n + 1, 0);
  std::vector<int32_t> nb_of;
  std::vector<double> w_of;
  std::vector<double> k(n, 0.0);
  {
    size_t arcs = 0;
    for (const auto& list : level.adj) arcs += list.size();
    nb_of.reserve(arcs);
    w_of.reserve(arcs);
  }
  for (size_t p = 0; p < n; ++p) {
    double deg = 0.0;
    for (const auto& [nb, w] : level.adj[size_t(order[p])]) {
      deg += w;
      int32_t q = pos[size_t(nb)];
      if (size_t(q) == p) continue;
      nb_of.push_back(q);
      w_of.push_back(w);
    }
    k[p] = deg;
    first[p + 1] = nb_of.size();
  }
  std::vector<int32_t> com(n);
  std::iota(com.begin(), com.end(), 0);
  std::vector<double> sigma_tot(k);

  // Per community, the weight from the node being visited and the visit that last touched it: one
  // cache line a lookup, and no reset between visits.
  struct Acc {
    double w;
    uint64_t visit;
  };
  std::vector<Acc> acc(n, Acc{0.0, 0});
  uint64_t visit = 0;
  std::vector<int32_t> cands;
  std::unordered_set<uint64_t> seen_states;
  bool improved = true;
  while (improved) {
    improved = false;
    for (size_t p = 0; p < n; ++p) {
      const int32_t n_com = com[p];
      const double k_i = k[p];
      ++visit;
      cands.clear();
      for (size_t a = first[p], end = first[p + 1]; a < end; ++a) {
        int32_t c = com[size_t(nb_of[a])];
        Acc& slot = acc[size_t(c)];
        if (slot.visit != visit) {
          slot.visit = visit;
          slot.w = 0.0;
          cands.push_back(c);
        }
        slot.w = slot.w + w_of[a];
      }
      sigma_tot[size_t(n_com)] -= k_i;
      int32_t best_com = n_com;
      double own = acc[size_t(n_com)].visit == visit ? acc[size_t(n_com)].w : 0.0;
      double best_gain = own - (sigma_tot[size_t(n_com)] * k_i) / two_m;
      // The scan in ascending id with a strict improvement picks the smallest id among the
      // candidates of greatest gain, when that gain beats staying. The same choice made in touch
      // order spares sorting the candidates, which for a hub are thousands per visit. Staying ties
      // with nothing: once another community leads, its gain is above the stay value, which is
      // also n_com's own gain.
      for (int32_t c : cands) {
        double gain = acc[size_t(c)].w - (sigma_tot[size_t(c)] * k_i) / two_m;
        if (gain > best_gain || (gain == best_gain && best_com != n_com && c < best_com)) {
          best_gain = gain;
          best_com = c;
        }
      }
      sigma_tot[size_t(best_com)] += k_i;
      if (best_com != n_com) {
        com[p] = best_com;
        improved = true;
      }
    }
    if (improved) {
      uint64_t h = 0x84222325cbf29ce4ULL;
      for (size_t p = 0; p < n; ++p) h = Mix(Mix(h, uint64_t(uint32_t(com[p]))), Bits(sigma_tot[p]));
      if (!seen_states.insert(h).second) break;  // a cycle: this run would never end
    }
  }
  // Labels by smallest member: sorted positions visited in order.
  std::vector<int32_t> remap(n, -1);
  int32_t next = 0;
  for (size_t p = 0; p < n; ++p) {
    int32_t& r = remap[size_t(com[p])];
    if (r < 0) r = next++;
  }
  for (size_t i = 0; i < n; ++i) labels[i] = remap[size_t(com[size_t(pos[i])])];
  return labels;
}

namespace {

using Arcs = std::vector<std::tuple<int32_t, int32_t, double>>;

// Per-source neighbour lists from directed arcs given in sequence order: each list holds its
// neighbours in the order they first appear, and repeated arcs add up in sequence order. A stable
// counting sort by source, then one pass per source with a stamp per neighbour: no hashing.
std::vector<std::vector<std::pair<int32_t, double>>> BuildAdjacency(size_t n, const Arcs& arcs) {
  std::vector<size_t> start(n + 1, 0);
  for (const auto& a : arcs) ++start[size_t(std::get<0>(a)) + 1];
  for (size_t i = 0; i < n; ++i) start[i + 1] += start[i];
  std::vector<std::pair<int32_t, double>> sorted(arcs.size());
  std::vector<size_t> fill(start.begin(), start.end() - 1);
  for (const auto& [src, dst, w] : arcs) sorted[fill[size_t(src)]++] = {dst, w};
  std::vector<std::vector<std::pair<int32_t, double>>> adj(n);
  std::vector<int32_t> stamp(n, -1);
  std::vector<uint32_t> at(n, 0);
  for (size_t src = 0; src < n; ++src) {
    auto& list = adj[src];
    for (size_t i = start[src]; i < start[src + 1]; ++i) {
      const auto& [dst, w] = sorted[i];
      if (stamp[size_t(dst)] != int32_t(src)) {
        stamp[size_t(dst)] = int32_t(src);
        at[size_t(dst)] = uint32_t(list.size());
        list.emplace_back(dst, w);
      } else {
        list[at[size_t(dst)]].second += w;
      }
    }
  }
  return adj;
}

}  // namespace

LouvainResult LouvainDetect(const std::vector<std::tuple<std::string, std::string, double>>& edges,
                            const std::vector<std::string>& nodes, int64_t max_level) {
  std::unordered_map<std::string_view, int32_t> first;  // id -> index in `ids` (order of appearance)
  std::vector<std::string> ids;
  auto see = [&](const std::string& id) {
    auto [it, fresh] = first.try_emplace(id, int32_t(ids.size()));
    if (fresh) ids.push_back(id);
    return it->second;
  };
  for (const std::string& id : nodes) see(id);
  std::vector<std::tuple<int32_t, int32_t, double>> arcs;
  arcs.reserve(edges.size());
  for (const auto& [s, t, w] : edges) arcs.emplace_back(see(s), see(t), w);
  return LouvainDetectIds(std::move(ids), arcs, max_level);
}

LouvainResult LouvainDetectIds(std::vector<std::string> ids,
                               const std::vector<std::tuple<int32_t, int32_t, double>>& edges, int64_t max_level) {
  LouvainResult result;
  const size_t n = ids.size();
  if (n == 0) return result;
  std::vector<int32_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return ids[size_t(a)] < ids[size_t(b)]; });
  std::vector<int32_t> rank(n);
  for (size_t r = 0; r < n; ++r) rank[size_t(order[r])] = int32_t(r);
  result.nodes.reserve(n);
  for (int32_t i : order) result.nodes.push_back(std::move(ids[size_t(i)]));

  // Level 0: nodes in ascending order, neighbours in the order edges first name them; a self loop
  // given as input carries no weight.
  LouvainLevel cur;
  cur.names = result.nodes;
  {
    Arcs directed;
    directed.reserve(edges.size() * 2);
    for (const auto& [a, b, w] : edges) {
      if (a == b) continue;
      int32_t ra = rank[size_t(a)], rb = rank[size_t(b)];
      directed.emplace_back(ra, rb, w);
      directed.emplace_back(rb, ra, w);
    }
    cur.adj = BuildAdjacency(n, directed);
  }
  std::vector<int32_t> orig_to_super(n);
  std::iota(orig_to_super.begin(), orig_to_super.end(), 0);

  for (int64_t level_idx = 0; level_idx < max_level; ++level_idx) {
    std::vector<int32_t> partition = LouvainOneLevel(cur);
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
    result.levels.push_back(level_map);
    int32_t num_comms = 0;
    for (int32_t l : partition) num_comms = std::max(num_comms, l + 1);
    if (size_t(num_comms) == cur.names.size()) break;
    if (level_idx + 1 >= max_level) break;
    // Aggregate: super nodes in the order their label is first met as a node's own (a community
    // without edges still becomes a node), neighbours in order of first addition.
    LouvainLevel next;
    std::vector<int32_t> slot(size_t(num_comms), -1);  // label -> position in next
    for (size_t sup = 0; sup < cur.names.size(); ++sup) {
      int32_t& pos = slot[size_t(partition[sup])];
      if (pos >= 0) continue;
      pos = int32_t(next.names.size());
      std::string name(1, 'c');
      name.append(std::to_string(partition[sup]));
      next.names.push_back(std::move(name));
    }
    Arcs directed;
    for (size_t sup = 0; sup < cur.names.size(); ++sup) {
      int32_t cs = slot[size_t(partition[sup])];
      for (const auto& [nb, w] : cur.adj[sup]) directed.emplace_back(cs, slot[size_t(partition[size_t(nb)])], w);
    }
    next.adj = BuildAdjacency(next.names.size(), directed);
    for (size_t o = 0; o < n; ++o) orig_to_super[o] = slot[size_t(partition[size_t(orig_to_super[o])])];
    cur = std::move(next);
  }
  return result;
}

}  // namespace qo::graph
