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

void AddWeight(std::vector<std::pair<int32_t, double>>& list, std::unordered_map<int64_t, size_t>& index, int32_t self,
               int32_t nb, double w) {
  if (list.size() < 16) {
    for (auto& [n, weight] : list) {
      if (n == nb) {
        weight += w;
        return;
      }
    }
    list.emplace_back(nb, w);
    if (list.size() == 16) {
      for (size_t i = 0; i < list.size(); ++i) index.emplace((int64_t(self) << 32) | uint32_t(list[i].first), i);
    }
    return;
  }
  auto [it, fresh] = index.try_emplace((int64_t(self) << 32) | uint32_t(nb), list.size());
  if (fresh) {
    list.emplace_back(nb, w);
  } else {
    list[it->second].second += w;
  }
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
  // Everything below is indexed by sorted position.
  std::vector<std::vector<std::pair<int32_t, double>>> adj(n);
  std::vector<double> k(n, 0.0);
  for (size_t p = 0; p < n; ++p) {
    const auto& src = level.adj[size_t(order[p])];
    auto& dst = adj[p];
    dst.reserve(src.size());
    double deg = 0.0;
    for (const auto& [nb, w] : src) {
      dst.emplace_back(pos[size_t(nb)], w);
      deg += w;
    }
    k[p] = deg;
  }
  std::vector<int32_t> com(n);
  std::iota(com.begin(), com.end(), 0);
  std::vector<double> sigma_tot(k);

  std::vector<double> nbw(n, 0.0);
  std::vector<char> touched(n, 0);
  std::vector<int32_t> cands;
  std::unordered_set<uint64_t> seen_states;
  bool improved = true;
  while (improved) {
    improved = false;
    for (size_t p = 0; p < n; ++p) {
      const int32_t n_com = com[p];
      const double k_i = k[p];
      cands.clear();
      for (const auto& [nb, w] : adj[p]) {
        if (size_t(nb) == p) continue;
        int32_t c = com[size_t(nb)];
        if (!touched[size_t(c)]) {
          touched[size_t(c)] = 1;
          nbw[size_t(c)] = 0.0;
          cands.push_back(c);
        }
        nbw[size_t(c)] = nbw[size_t(c)] + w;
      }
      sigma_tot[size_t(n_com)] -= k_i;
      int32_t best_com = n_com;
      double own = touched[size_t(n_com)] ? nbw[size_t(n_com)] : 0.0;
      double best_gain = own - (sigma_tot[size_t(n_com)] * k_i) / two_m;
      std::sort(cands.begin(), cands.end());
      for (int32_t c : cands) {
        double gain = nbw[size_t(c)] - (sigma_tot[size_t(c)] * k_i) / two_m;
        if (gain > best_gain) {
          best_gain = gain;
          best_com = c;
        }
        touched[size_t(c)] = 0;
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

LouvainResult LouvainDetect(const std::vector<std::tuple<std::string, std::string, double>>& edges,
                            const std::vector<std::string>& nodes, int64_t max_level) {
  LouvainResult result;
  // Node set and ascending order.
  std::unordered_map<std::string_view, int32_t> first;  // id -> index in `ids` (order of appearance)
  std::vector<std::string_view> ids;
  auto see = [&](std::string_view id) {
    auto [it, fresh] = first.try_emplace(id, int32_t(ids.size()));
    if (fresh) ids.push_back(id);
    return it->second;
  };
  for (const std::string& id : nodes) see(id);
  std::vector<std::tuple<int32_t, int32_t, double>> arcs;
  arcs.reserve(edges.size());
  for (const auto& [s, t, w] : edges) {
    int32_t a = see(s), b = see(t);
    if (a != b) arcs.emplace_back(a, b, w);
  }
  const size_t n = ids.size();
  if (n == 0) return result;
  std::vector<int32_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return ids[size_t(a)] < ids[size_t(b)]; });
  std::vector<int32_t> rank(n);
  for (size_t r = 0; r < n; ++r) rank[size_t(order[r])] = int32_t(r);
  result.nodes.reserve(n);
  for (int32_t i : order) result.nodes.emplace_back(ids[size_t(i)]);

  // Level 0: nodes in ascending order, neighbours in the order edges first name them.
  LouvainLevel cur;
  cur.names = result.nodes;
  cur.adj.assign(n, {});
  {
    std::unordered_map<int64_t, size_t> index;
    for (const auto& [a, b, w] : arcs) {
      int32_t ra = rank[size_t(a)], rb = rank[size_t(b)];
      AddWeight(cur.adj[size_t(ra)], index, ra, rb, w);
      AddWeight(cur.adj[size_t(rb)], index, rb, ra, w);
    }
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
    // Aggregate: super nodes in order of first entry, neighbours in order of first addition.
    LouvainLevel next;
    std::vector<int32_t> slot(size_t(num_comms), -1);  // label -> position in next
    auto node_of = [&](int32_t label) {
      int32_t& s = slot[size_t(label)];
      if (s < 0) {
        s = int32_t(next.names.size());
        std::string name(1, 'c');
        name.append(std::to_string(label));
        next.names.push_back(std::move(name));
        next.adj.emplace_back();
      }
      return s;
    };
    std::unordered_map<int64_t, size_t> index;
    for (size_t sup = 0; sup < cur.names.size(); ++sup) {
      int32_t cs = node_of(partition[sup]);
      for (const auto& [nb, w] : cur.adj[sup]) {
        int32_t cn = node_of(partition[size_t(nb)]);
        AddWeight(next.adj[size_t(cs)], index, cs, cn, w);
      }
    }
    for (size_t o = 0; o < n; ++o) orig_to_super[o] = slot[size_t(partition[size_t(orig_to_super[o])])];
    cur = std::move(next);
  }
  return result;
}

}  // namespace qo::graph
