// Dependency graphs of goal plans, on dense node numbers: the cycles through two or more tasks, and
// the self and missing dependencies a plan validator reports. Python-free; the bridge numbers the
// tasks and map keys and turns the findings back into records.
//
// Concurrency: pure functions.
#pragma once

#include <cstdint>
#include <vector>

namespace qo::planning {

// Nodes are 0..n-1; edges[i] lists the nodes that node i depends on, in the map's order.
using Adjacency = std::vector<std::vector<std::uint32_t>>;

// The groups of two or more nodes that depend on each other, directly or through others (the
// strongly connected components with at least two nodes). Each group lists its nodes in ascending
// order; groups come in the order of their smallest node. Self-loops alone make no group.
// Iterative, so a chain of any length is safe.
std::vector<std::vector<std::uint32_t>> DependencyCycles(const Adjacency& edges);

// One reported dependency problem: entry `key` lists itself (dependency == key) or lists a
// dependency that names no task.
struct DependencyFinding {
  enum Kind : std::uint8_t { kSelf, kMissing } kind;
  std::uint32_t key;         // the entry, in the map's order
  std::uint32_t position;    // index of the dependency within the entry's list
};

// Every self-dependency, then every missing dependency, each in map order and list order.
// deps[k] are the dependency numbers of entry k, numbered in one space with the entry keys:
// key_of[k] is entry k's own number and known[x] says whether number x names a task of the plan.
std::vector<DependencyFinding> CheckDependencies(const std::vector<std::uint32_t>& key_of, const Adjacency& deps,
                                                 const std::vector<bool>& known);

}  // namespace qo::planning
