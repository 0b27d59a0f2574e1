// Dependency graphs of goal plans, on dense node numbers: the cycles through two or more tasks, and
// the self and missing dependencies a plan validator reports. Python-free; the bridge numbers the
// tasks and map keys and turns the findings back into records.
//
// Concurrency: pure functions; a Rows value is not changed by them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qo::planning {

// Lists of numbers, one per row, in one flat array (row i is targets[offsets[i], offsets[i + 1])):
// a plan of ten thousand tasks is two allocations, not ten thousand.
class Rows {
 public:
  Rows() = default;
  // The rows from separate lists (tests, small graphs).
  static Rows FromLists(const std::vector<std::vector<std::uint32_t>>& lists);
  // `count` rows, row r holding the values given with it, each row in the order given; pairs may
  // come in any row order. REQUIRES: every row < count.
  static Rows Grouped(std::size_t count, std::span<const std::uint32_t> row_of, std::span<const std::uint32_t> value);

  // Building row by row: Add the values of the current row, then EndRow.
  void Add(std::uint32_t value) { targets_.push_back(value); }
  void EndRow() { offsets_.push_back(static_cast<std::uint32_t>(targets_.size())); }
  void Reserve(std::size_t rows, std::size_t values) {
    offsets_.reserve(rows + 1);
    targets_.reserve(values);
  }

  std::size_t size() const { return offsets_.size() - 1; }
  std::span<const std::uint32_t> operator[](std::size_t row) const {
    return {targets_.data() + offsets_[row], targets_.data() + offsets_[row + 1]};
  }

 private:
  std::vector<std::uint32_t> offsets_{0};
  std::vector<std::uint32_t> targets_;
};

// The groups of two or more nodes that depend on each other, directly or through others (the
// strongly connected components with at least two nodes). Nodes are 0..edges.size()-1 and row i
// lists the nodes that node i depends on; numbers outside that range are ignored. Each group lists
// its nodes in ascending order; groups come in the order of their smallest node. Self-loops alone
// make no group. Iterative, so a chain of any length is safe.
std::vector<std::vector<std::uint32_t>> DependencyCycles(const Rows& edges);

// One reported dependency problem: entry `key` lists itself (dependency == key) or lists a
// dependency that names no task.
struct DependencyFinding {
  enum Kind : std::uint8_t { kSelf, kMissing } kind;
  std::uint32_t key;         // the entry, in the map's order
  std::uint32_t position;    // index of the dependency within the entry's list
};

// Every self-dependency, then every missing dependency, each in map order and list order.
// Row k of deps holds the dependency numbers of entry k, numbered in one space with the entry keys:
// key_of[k] is entry k's own number and known[x] says whether number x names a task of the plan.
std::vector<DependencyFinding> CheckDependencies(const std::vector<std::uint32_t>& key_of, const Rows& deps,
                                                 const std::vector<bool>& known);

}  // namespace qo::planning
