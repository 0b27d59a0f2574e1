// Dependency kernels over plugins numbered 0..n-1 in registration order: the first cycle of a
// three-colour depth-first search, and the load order (Kahn's ordering that always takes the
// ready plugin of the lowest priority number, ties going to the one that became ready first).
//
// Concurrency: pure functions over their arguments; any thread, no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace qo::plugins {

struct PluginNode {
  int64_t priority = 50;
  std::vector<int32_t> deps;  // registered dependencies, in declared order
};

// The first cycle met when visiting the plugins in order and each plugin's dependencies in
// declared order: the path from the gray dependency to the end, then that dependency again.
std::optional<std::vector<int32_t>> FindCycle(const std::vector<PluginNode>& nodes);

// The load order. REQUIRES: FindCycle(nodes) found no cycle.
std::vector<int32_t> LoadOrder(const std::vector<PluginNode>& nodes);

}  // namespace qo::plugins
