/*
 * Finds dependency cycles among plugins and computes an order in which each plugin comes after its
 * dependencies. Both functions use dependency values directly as indices into the node vector, so
 * every value must lie in 0..n-1. FindCycle goes first: LoadOrder assumes an acyclic graph and can
 * place only plugins whose dependencies have all been placed. They share no state; the node vector
 * is their one common input.
 */
#include "lib/plugins/load_order.hpp"

#include <queue>
#include <tuple>
#include <utility>

#include "lib/base/check.hpp"

namespace qo::plugins {

std::optional<std::vector<int32_t>> FindCycle(const std::vector<PluginNode>& nodes) {
  enum : uint8_t { kWhite, kGray, kBlack };
  std::vector<uint8_t> colour(nodes.size(), kWhite);
  std::vector<int32_t> path;
  // Explicit stack of (plugin, next dependency index): a long chain never deepens the C++ stack.
  std::vector<std::pair<int32_t, size_t>> stack;
  // Each plugin not yet reached starts a new search, so separate groups are covered too. Between
  // starts, path and stack are both empty.
  for (size_t start = 0; start < nodes.size(); ++start) {
    if (colour[start] != kWhite) continue;
    colour[start] = kGray;
    path.push_back(static_cast<int32_t>(start));
    stack.emplace_back(static_cast<int32_t>(start), 0);
    while (!stack.empty()) {
      // These names refer into the stack. The index must advance before emplace_back below, which
      // may reallocate the stack and leave both references dangling.
      auto& [p, next] = stack.back();
      const std::vector<int32_t>& deps = nodes[static_cast<size_t>(p)].deps;
      if (next == deps.size()) {
        path.pop_back();
        colour[static_cast<size_t>(p)] = kBlack;
        stack.pop_back();
        continue;
      }
      const int32_t d = deps[next++];
      if (colour[static_cast<size_t>(d)] == kGray) {
        std::vector<int32_t> cycle;
        // Gray plugins are exactly those on path, so the walk back must find d. With path 0, 2, 5
        // and d = 2, i stops at 2 and the cycle is 2, 5, 2; a plugin depending on itself gives d,
        // d.
        size_t i = path.size();
        while (i > 0 && path[i - 1] != d) --i;
        cycle.assign(path.begin() + static_cast<std::ptrdiff_t>(i - 1), path.end());
        cycle.push_back(d);
        return cycle;
      }
      if (colour[static_cast<size_t>(d)] == kWhite) {
        colour[static_cast<size_t>(d)] = kGray;
        path.push_back(d);
        stack.emplace_back(d, 0);
      }
    }
  }
  return std::nullopt;
}

std::vector<int32_t> LoadOrder(const std::vector<PluginNode>& nodes) {
  const size_t n = nodes.size();
  std::vector<int32_t> indegree(n, 0);
  // Dependents as a compressed adjacency list, each plugin's in registration order of the dependent.
  std::vector<int32_t> offsets(n + 1, 0);
  // Counts go one slot to the right so that the running sum turns them into start positions. If
  // plugins 1 and 2 of three both depend on 0, offsets becomes 0, 2, 2, 2.
  for (const PluginNode& node : nodes) {
    for (int32_t d : node.deps) ++offsets[static_cast<size_t>(d) + 1];
  }
  for (size_t i = 0; i < n; ++i) offsets[i + 1] += offsets[i];
  std::vector<int32_t> fill(offsets.begin(), offsets.end() - 1);
  std::vector<int32_t> dependents(static_cast<size_t>(offsets[n]));
  for (size_t i = 0; i < n; ++i) {
    for (int32_t d : nodes[i].deps) {
      dependents[static_cast<size_t>(fill[static_cast<size_t>(d)]++)] = static_cast<int32_t>(i);
      // A dependency listed twice is counted twice here and stored twice in dependents, so the
      // countdown below still reaches zero.
      ++indegree[i];
    }
  }
  // Ready plugins keyed by (priority, arrival): the same plugin a stable re-sort of a FIFO queue
  // by priority would put first.
  using Key = std::tuple<int64_t, int64_t, int32_t>;
  std::priority_queue<Key, std::vector<Key>, std::greater<Key>> ready;
  int64_t arrival = 0;
  for (size_t i = 0; i < n; ++i) {
    if (indegree[i] == 0) ready.emplace(nodes[i].priority, arrival++, static_cast<int32_t>(i));
  }
  std::vector<int32_t> order;
  order.reserve(n);
  while (!ready.empty()) {
    const int32_t p = std::get<2>(ready.top());
    ready.pop();
    order.push_back(p);
    for (int32_t k = offsets[static_cast<size_t>(p)]; k < offsets[static_cast<size_t>(p) + 1]; ++k) {
      const int32_t dep = dependents[static_cast<size_t>(k)];
      if (--indegree[static_cast<size_t>(dep)] == 0) ready.emplace(nodes[static_cast<size_t>(dep)].priority, arrival++, dep);
    }
  }
  // Plugins on a cycle, or behind one, keep a nonzero indegree and never enter ready, which leaves
  // order short.
  QO_CHECK(order.size() == n);  // a cycle slipped past FindCycle
  return order;
}

}  // namespace qo::plugins
