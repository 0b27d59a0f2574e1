// Exclusive-capability overlaps: which pairs of organizations claim a capability in common, found
// through an index by capability instead of a test of every pair.
//
// Concurrency: stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qo::swarm {

// One pair of organizations (positions in the input, first < second) and the capabilities both
// claim, ascending by id.
struct ExclusiveOverlap {
  std::size_t first = 0;
  std::size_t second = 0;
  std::vector<std::uint32_t> capabilities;
};

// For `claims[i]`, the capability ids organization i claims (any order, repeats allowed): every pair
// (i, j), i < j, whose claims intersect, in the order of a scan over i ascending and, for each i, over
// j ascending; the same pairs in the same order as testing every pair would give.
std::vector<ExclusiveOverlap> FindExclusiveOverlaps(const std::vector<std::vector<std::uint32_t>>& claims);

}  // namespace qo::swarm
