// Exhaustive cosine search of the in-memory knowledge vector store: scores stored vectors against
// one query with the compensated dot products and norms of memory search, and orders the hits.
//
// Vectors of different lengths meet by the shorter one: the dot product stops at the shorter
// length while each norm covers its whole vector. A stored vector of norm 0 is never a hit.
//
// Concurrency: pure functions over immutable vectors; any thread, no Python. ScoreAll may use a
// few threads of its own for large inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace qo::knowledge {

// One stored vector with its norm, computed once when it is stored. Shared, never changed, so a
// search may read it on a worker thread while the store moves on.
struct StoredVector {
  explicit StoredVector(std::vector<double> v);
  std::vector<double> values;
  double norm = 0.0;
};

struct VectorHit {
  std::size_t position;  // the candidate's place in the list passed to ScoreAll
  double score;
};

// Scores every candidate of norm > 0 against `query` (of norm `query_norm` > 0) and returns the
// hits in order of position. REQUIRES: query_norm > 0.
std::vector<VectorHit> ScoreAll(std::span<const double> query, double query_norm,
                                const std::vector<std::shared_ptr<const StoredVector>>& candidates);

// Orders hits by score, highest first, equal scores by position (a stable sort), and keeps the
// first `limit` of them (limit <= hits.size()); only the kept prefix is fully ordered work.
void OrderHits(std::vector<VectorHit>& hits, std::size_t limit);

// The length of `[:top_k]` over `n` items with Python's slice rules (negative counts from the end).
std::size_t SliceEnd(std::size_t n, int64_t top_k);

}  // namespace qo::knowledge
