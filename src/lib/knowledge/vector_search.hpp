// Exhaustive cosine search of the in-memory knowledge vector store: scores stored vectors against
// one query with the compensated dot products and norms of memory search, and orders the hits.
//
// Vectors of different lengths meet by the shorter one: the dot product stops at the shorter
// length while each norm covers its whole vector. A stored vector of norm 0 is never a hit.
//
// Large searches for a few best hits go through lib/vector's screen: the stored vectors are also
// kept as rows of 8-bit codes (in blocks the store shares with running searches), every row gets an
// estimate of its cosine with a proven error bound, and only the rows whose bound lets them reach
// the best few are scored exactly. The hits, their scores and their order are those of the exact
// search to the bit; rows the codes cannot bound (values the screen does not take, another length
// than the block's) are always scored exactly. A batch of queries over the same blocks shares each
// pass over the codes.
//
// Concurrency: pure functions over immutable vectors and blocks; any thread, no Python. Large
// passes run on the process-wide pool (lib/parallel/pool.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/vector/packed.hpp"

namespace qo::knowledge {

// One stored vector with its norm, computed once when it is stored. Shared, never changed, so a
// search may read it on a worker thread while the store moves on. Values that are all exactly
// float32 (an embedding model's answer) are kept as float32, 4 bytes a value, and may be an array
// another owner shares (a record's packed vector); any other values are kept as float64. Scores
// read the float32 values widened exactly, so they are those of the float64 values to the bit.
class StoredVector {
 public:
  explicit StoredVector(std::vector<double> v);
  // Shares `values`, `size` float32 values that their owners never change.
  StoredVector(std::shared_ptr<const float[]> values, std::size_t size);

  std::size_t size() const { return size_; }
  double operator[](std::size_t i) const { return narrow_ ? static_cast<double>(narrow_[i]) : wide_[i]; }
  // The float32 values (null when the values are kept as float64), and the float64 ones otherwise.
  const std::shared_ptr<const float[]>& narrow() const { return narrow_; }
  std::span<const double> wide() const { return wide_; }
  // Writes the values as float64 into out[0, size()).
  void Widen(double* out) const;

  double norm = 0.0;

 private:
  std::shared_ptr<const float[]> narrow_;
  std::vector<double> wide_;
  std::size_t size_ = 0;
};

// True when every value of `v` is exactly a float32 (NaN is not: it keeps its exact bits as float64).
bool AllFloat32(std::span<const double> v);

struct VectorHit {
  std::size_t position;  // the candidate's place in the list passed to ScoreAll
  double score;
};

// Scores every candidate of norm > 0 against `query` (of norm `query_norm` > 0) and returns the
// hits in order of position. REQUIRES: query_norm > 0.
std::vector<VectorHit> ScoreAll(std::span<const double> query, double query_norm,
                                const std::vector<std::shared_ptr<const StoredVector>>& candidates);

// Orders hits by score, highest first (NaN after every number), equal scores by position, and
// keeps the first `limit` of them (limit <= hits.size()); only the kept prefix is fully ordered.
void OrderHits(std::vector<VectorHit>& hits, std::size_t limit);

// The length of `[:top_k]` over `n` items with Python's slice rules (negative counts from the end).
std::size_t SliceEnd(std::size_t n, int64_t top_k);

// Up to kRows consecutive entries of a store, by position: each row holds an entry's key and vector
// (or nothing), and, for a vector the screen can bound, its 8-bit codes in a row of `dim` codes.
// A store keeps its entries in such blocks and hands searches shared pointers to them; it changes a
// block only while no search holds it (use_count() == 1, followed by an acquire fence), and copies
// it otherwise.
struct ScreenBlock {
  static constexpr std::size_t kRows = 1024;
  // The row kinds of lib/vector's screen.
  enum Kind : std::uint8_t { kNone = 0, kScreened = 1, kExact = 2 };

  explicit ScreenBlock(std::size_t dim);
  // Files `vector` (a norm other than 0 makes it a candidate) under `key` at `row`, replacing what was
  // there.
  void Set(std::size_t row, std::string key, std::shared_ptr<const StoredVector> vector);
  void Clear(std::size_t row);

  std::size_t dim;                 // the row width of `codes`: the store's usual vector length
  // kRows * dim, row-major, in huge pages where the system offers them; meaningful for kScreened rows.
  std::vector<std::int8_t, qo::vector::StreamedAllocator<std::int8_t>> codes;
  std::vector<double> ratios;      // per row: the screen's ratio for kScreened rows
  std::vector<std::uint8_t> kind;  // per row
  std::vector<std::string> keys;   // per row
  std::vector<std::shared_ptr<const StoredVector>> vectors;  // per row
};

struct BlockHit {
  std::size_t position;  // block index * ScreenBlock::kRows + row
  double score;
};

// One query of a search over blocks. REQUIRES: norm > 0 (the query's norm).
struct BlockQuery {
  std::span<const double> values;
  double norm = 0.0;
  std::size_t limit = 0;
};

// For each query, the `limit` best rows of the blocks (every row of kind kScreened or kExact),
// ordered and scored as ScoreAll and OrderHits order and score them with positions in block order.
// Screens where `limit` is small beside the rows; scores every row exactly otherwise.
std::vector<std::vector<BlockHit>> SearchBlocks(std::span<const BlockQuery> queries,
                                                const std::vector<std::shared_ptr<const ScreenBlock>>& blocks);

// The same for one query. REQUIRES: query_norm > 0.
std::vector<BlockHit> SearchBlocks(std::span<const double> query, double query_norm,
                                   const std::vector<std::shared_ptr<const ScreenBlock>>& blocks, std::size_t limit);

// The number of rows SearchBlocks treats as candidates (kind kScreened or kExact).
std::size_t CandidateRows(const std::vector<std::shared_ptr<const ScreenBlock>>& blocks);

}  // namespace qo::knowledge
