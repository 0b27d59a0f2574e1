/*
 * Stores adjacency lists in one flat array and analyses them as a dependency graph. Rows are built
 * either row by row or by Grouped from unordered pairs; DependencyCycles then finds the strongly
 * connected groups in one depth-first pass, using its own frame stack in place of recursion.
 * CheckDependencies works on the same row form but looks at single entries, not paths.
 */
#include "lib/planning/dependency_graph.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace qo::planning {

Rows Rows::FromLists(const std::vector<std::vector<std::uint32_t>>& lists) {
  Rows rows;
  for (const auto& list : lists) {
    for (std::uint32_t value : list) rows.Add(value);
    rows.EndRow();
  }
  return rows;
}

// A counting sort: count per row, sum to offsets, then place each value at its row's next free
// slot. With count 2, row_of {1,0,1} and value {5,6,7}, the offsets become {0,1,3} and the targets
// {6,5,7}, so row 0 is {6} and row 1 is {5,7}. Both spans must have the same length.
Rows Rows::Grouped(std::size_t count, std::span<const std::uint32_t> row_of, std::span<const std::uint32_t> value) {
  Rows rows;
  rows.offsets_.assign(count + 1, 0);
  for (std::uint32_t r : row_of) ++rows.offsets_[r + 1];
  for (std::size_t r = 0; r < count; ++r) rows.offsets_[r + 1] += rows.offsets_[r];
  rows.targets_.resize(value.size());
  std::vector<std::uint32_t> next(rows.offsets_.begin(), rows.offsets_.end() - 1);
  for (std::size_t i = 0; i < value.size(); ++i) rows.targets_[next[row_of[i]]++] = value[i];
  return rows;
}

// Tarjan's algorithm. index is the visiting order; low is the smallest index known to be reachable
// within the open component. For edges 0->1, 1->0 and 2->1, node 1 gets low 0 from node 0, so
// {0,1} closes at node 0; node 2 later finds 1 off the stack and stays alone.
std::vector<std::vector<std::uint32_t>> DependencyCycles(const Rows& edges) {
  constexpr std::uint32_t kUnseen = std::numeric_limits<std::uint32_t>::max();
  const std::size_t n = edges.size();
  std::vector<std::uint32_t> index(n, kUnseen), low(n, 0);
  std::vector<bool> on_stack(n, false);
  std::vector<std::uint32_t> stack;
  std::vector<std::pair<std::uint32_t, std::size_t>> frames;  // (node, next edge to look at)
  std::vector<std::vector<std::uint32_t>> groups;
  std::uint32_t counter = 0;
  for (std::uint32_t root = 0; root < n; ++root) {
    if (index[root] != kUnseen) continue;
    frames.emplace_back(root, 0);
    index[root] = low[root] = counter++;
    stack.push_back(root);
    on_stack[root] = true;
    while (!frames.empty()) {
      // These are references into `frames`, so they must not be used after the emplace_back or
      // pop_back below. That is why the push is followed by `continue` and the node is copied to
      // `done` before the pop.
      auto& [node, next] = frames.back();
      const auto out = edges[node];
      if (next < out.size()) {
        const std::uint32_t to = out[next++];
        if (to >= n) continue;
        if (index[to] == kUnseen) {
          index[to] = low[to] = counter++;
          stack.push_back(to);
          on_stack[to] = true;
          frames.emplace_back(to, 0);
        } else if (on_stack[to]) {
          // Only nodes still on the stack count: one already taken off belongs to a finished
          // component and cannot lead back here.
          low[node] = std::min(low[node], index[to]);
        }
        continue;
      }
      const std::uint32_t done = node;
      frames.pop_back();
      // Hands the finished child's low to its parent, the step a recursive version would do on
      // return.
      if (!frames.empty()) low[frames.back().first] = std::min(low[frames.back().first], low[done]);
      // A node whose low is below its index belongs to a component that an earlier node will
      // close, so it stays on the stack.
      if (low[done] != index[done]) continue;
      // The component is the stack's top down to `done`; most are single nodes and make no group.
      std::size_t first = stack.size() - 1;
      while (stack[first] != done) --first;
      for (std::size_t k = first; k < stack.size(); ++k) on_stack[stack[k]] = false;
      if (stack.size() - first >= 2) {
        std::vector<std::uint32_t> group(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
        std::sort(group.begin(), group.end());
        groups.push_back(std::move(group));
      }
      stack.resize(first);
    }
  }
  // Groups share no node, so their first elements differ and the order is fully determined.
  std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.front() < b.front(); });
  return groups;
}

std::vector<DependencyFinding> CheckDependencies(const std::vector<std::uint32_t>& key_of, const Rows& deps,
                                                 const std::vector<bool>& known) {
  std::vector<DependencyFinding> out;
  const std::uint32_t entries = static_cast<std::uint32_t>(deps.size());
  for (std::uint32_t k = 0; k < entries; ++k) {
    // Each entry is reported once as circular, however often it lists itself.
    const auto list = deps[k];
    // Finds just the first occurrence. An entry with key number 4 and list {4,4} gives one kSelf
    // at position 0; if 4 names no task, the second pass adds kMissing at positions 0 and 1.
    auto self = std::find(list.begin(), list.end(), key_of[k]);
    if (self != list.end()) {
      out.push_back({DependencyFinding::kSelf, k, static_cast<std::uint32_t>(self - list.begin())});
    }
  }
  for (std::uint32_t k = 0; k < entries; ++k) {
    const auto list = deps[k];
    for (std::uint32_t p = 0; p < list.size(); ++p) {
      // A number past the end of `known` counts as missing; the size test must come first to keep
      // the read in bounds.
      if (list[p] >= known.size() || !known[list[p]]) out.push_back({DependencyFinding::kMissing, k, p});
    }
  }
  return out;
}

}  // namespace qo::planning
