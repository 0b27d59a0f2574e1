// Exclusive-capability overlaps: which pairs of organizations claim a capability in common, found
// through an index by capability instead of a test of every pair.
//
// Concurrency: stateless; any thread. ScanExclusiveClaims works on its own copy of the names' text,
// so it runs on a worker thread while the objects the names came from stay with their owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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

// Claimed names as text: each name is a run of code points stored with a fixed width of 1, 2 or 4
// bytes per code point (native byte order), as a string object holds them. Names compare by code
// point whatever their widths.
struct ClaimTexts {
  struct Name {
    std::size_t offset = 0;  // into `units`
    std::size_t length = 0;  // in code points
    std::uint8_t width = 1;  // bytes per code point: 1, 2 or 4
  };
  std::string units;              // the code points of every name, back to back
  std::vector<Name> names;        // in claim order, organization after organization
  std::vector<std::size_t> ends;  // organization i claims names[ends[i - 1] (0 for i = 0) .. ends[i])
};

// The overlaps of named claims.
struct ExclusiveScan {
  // The pairs as FindExclusiveOverlaps gives them, each overlap's capabilities in the code point order
  // of their names. A capability's id numbers the distinct names in the order of their first claims.
  std::vector<ExclusiveOverlap> overlaps;
  // Capability id -> the index in ClaimTexts::names of the first claim of that name.
  std::vector<std::size_t> first_claim;
  // Per overlap: "both claim ['a', 'b']", the sorted names as a list literal, when every name is
  // printable ASCII without a quote or a backslash (its literal is then the name between single
  // quotes); empty when a name needs escaping, which the caller writes itself.
  std::vector<std::string> descriptions;
};

ExclusiveScan ScanExclusiveClaims(const ClaimTexts& claims);

}  // namespace qo::swarm
