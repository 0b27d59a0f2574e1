// Near-duplicate detection of memory consolidation: token-set Jaccard similarity and the
// all-pairs duplicate plan within each memory-type group.
//
// Concurrency: pure functions on their arguments; any thread, no Python. PlanDuplicates shares its
// work out on the process-wide pool's helpers (lib/parallel/pool.hpp).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qo::memory {

// The distinct tokens of a text (Tokenize), sorted.
std::vector<std::string> TokenSet(std::string_view utf8);

// |a ∩ b| / |a ∪ b| of two sorted distinct token sets; 0 when either is empty.
double JaccardSorted(const std::vector<std::string>& a, const std::vector<std::string>& b);

// One record as deduplication sees it.
struct DedupItem {
  int group = 0;                      // memory-type group id
  std::string content;                // compared by the Jaccard of its token sets
  std::vector<double> embedding;      // used only when has_embedding
  bool has_embedding = false;         // a non-empty embedding is present
  double importance = 0.0;
  double created = 0.0;               // seconds, comparable across items
};

// The duplicates found among `items`, in archiving order: pairs (lose, keep) of indexes. Groups are
// visited in order of first occurrence, each pair within a group compared at most once; an anchor
// that loses stops being compared. `cosine` compares embeddings when both items carry one. With a
// positive threshold, only pairs that share a token among the rarest few of each (or that cosine
// compares) are compared: the others cannot reach it, so the plan is the all-pairs one at a cost
// near the number of likely pairs rather than of all pairs.
// Contents are tokenised and groups compared on up to `threads` threads (groups are independent);
// the result does not depend on the thread count.
std::vector<std::pair<std::size_t, std::size_t>> PlanDuplicates(const std::vector<DedupItem>& items,
                                                                double threshold, bool cosine,
                                                                unsigned threads = 1);

}  // namespace qo::memory
