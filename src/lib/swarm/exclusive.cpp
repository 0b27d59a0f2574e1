#include "lib/swarm/exclusive.hpp"

#include <algorithm>
#include <utility>

namespace qo::swarm {

std::vector<ExclusiveOverlap> FindExclusiveOverlaps(const std::vector<std::vector<std::uint32_t>>& claims) {
  const std::size_t n = claims.size();
  std::vector<std::vector<std::uint32_t>> sets(n);
  std::uint32_t max_id = 0;
  bool any = false;
  for (std::size_t i = 0; i < n; ++i) {
    sets[i] = claims[i];
    std::sort(sets[i].begin(), sets[i].end());
    sets[i].erase(std::unique(sets[i].begin(), sets[i].end()), sets[i].end());
    if (!sets[i].empty()) {
      max_id = std::max(max_id, sets[i].back());
      any = true;
    }
  }
  std::vector<ExclusiveOverlap> out;
  if (!any) return out;
  // Capability -> the organizations claiming it, ascending.
  std::vector<std::vector<std::uint32_t>> holders(static_cast<std::size_t>(max_id) + 1);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::uint32_t c : sets[i]) holders[c].push_back(static_cast<std::uint32_t>(i));
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> hits;  // (later organization, capability)
  for (std::size_t i = 0; i < n; ++i) {
    hits.clear();
    for (std::uint32_t c : sets[i]) {
      const auto& h = holders[c];
      auto from = std::upper_bound(h.begin(), h.end(), static_cast<std::uint32_t>(i));
      for (auto it = from; it != h.end(); ++it) hits.emplace_back(*it, c);
    }
    if (hits.empty()) continue;
    std::sort(hits.begin(), hits.end());
    for (std::size_t k = 0; k < hits.size();) {
      ExclusiveOverlap o;
      o.first = i;
      o.second = hits[k].first;
      while (k < hits.size() && hits[k].first == o.second) o.capabilities.push_back(hits[k++].second);
      out.push_back(std::move(o));
    }
  }
  return out;
}

}  // namespace qo::swarm
