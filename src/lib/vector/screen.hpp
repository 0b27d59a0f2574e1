// The one vector screen of exhaustive cosine search: stored rows kept as 8-bit codes, the query as
// 16-bit codes, an integer dot product per row giving an estimate of its cosine with a proven bound
// on the estimate's distance from the exact cosine, and the exact scores taken only for the rows
// whose bound lets them reach the best k. The memory store and the knowledge vector store both
// search through it.
//
// Exactness: the caller's exact score (float64, compensated sums) decides every hit. A row leaves the
// search only when its upper bound is below the k-th largest lower bound: at least k rows score at
// least that, so the row is strictly worse than the k-th best and cannot be among the best k, ties
// included. The hits, their scores and their order are the exact scan's to the bit.
//
// The bound: with the query's step qs (its largest magnitude over 32639, so that each code splits
// into two signed bytes for the dot products that multiply bytes) and a row's step sr (its
// largest magnitude over 127), each code is within half a step of its value over the step, so
//   |q.r - qs sr dot| <= sr h (|q|_1 + n qs h) + qs h |r|_1 + 2 n qs sr h^2,   h = 1/2 (+ rounding),
// and with |r|_1 <= sqrt(n) |r| the cosine's error is at most (sr / |r|) c1 + c2 for two constants
// of the query. A row keeps only sr / |r| (its ratio). Values it cannot bound (not finite, or of a
// magnitude outside [1e-30, 1e30]) make a row or a query unscreenable: such rows are always scored
// exactly, such queries score every row exactly.
//
// Concurrency: pure functions over memory the caller keeps unchanged during the call; any thread, no
// Python. Large passes share out their rows on the process-wide pool (lib/parallel/pool.hpp); a
// call made from a pool thread runs on that thread alone.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <vector>

#include "lib/vector/internal.hpp"

namespace qo::vector {

// Whether a value keeps the screen's bound: finite, and 0 or of a magnitude within [1e-30, 1e30].
inline bool Screenable(double x) {
  if (!(x - x == 0.0)) return false;  // inf or NaN
  double m = x < 0 ? -x : x;
  return m == 0.0 || (m >= 1e-30 && m <= 1e30);
}

// Writes the 8-bit codes of `row` (within half a step of value / step, the step being the largest
// finite magnitude over 127; non-finite values code as 0) into codes[0, row.size()) and returns the
// row's ratio, step / `norm` (0 when `norm` is 0). Whether the codes bound the row is Screenable of
// each value, which the caller records.
double EncodeRow(std::span<const double> row, double norm, int8_t* codes);

// The 16-bit codes of a query and the constants of its estimates and bounds.
class QueryCode {
 public:
  QueryCode() = default;
  // `values` are the query's entries that the dot products cover; `norm` is the whole query's norm.
  // REQUIRES: norm > 0 and finite, every value Screenable.
  QueryCode(std::span<const double> values, double norm);

  const int16_t* codes() const { return codes_.data(); }
  std::size_t size() const { return codes_.size(); }
  // The codes in every form the dot products take (lib/vector/internal.hpp).
  internal::QueryForms forms() const {
    return {codes_.data(), high_.data(), low_.data(), high_sum_, low_sum_};
  }
  // The estimate of a row's cosine from its integer dot product and its ratio.
  double Estimate(int64_t dot, double ratio) const { return static_cast<double>(dot) * k_ * ratio; }
  // The bound on |estimate - exact cosine| for a row of that ratio (with room for the rounding of
  // both the estimate and the exact score).
  double Bound(double ratio) const { return (ratio * c1_ + c2_) * (1.0 + 1e-9) + 1e-12; }
  // The constants of both, for the passes that take many rows' bounds at once (internal::UpperBounds).
  double k() const { return k_; }
  double c1() const { return c1_; }
  double c2() const { return c2_; }

 private:
  std::vector<int16_t> codes_;
  std::vector<int8_t> high_, low_;  // each code as 256 high + low
  int64_t high_sum_ = 0, low_sum_ = 0;
  double k_ = 0.0, c1_ = 0.0, c2_ = 0.0;
};

// Whether a query can be screened: a finite norm above 0 and every value Screenable.
bool QueryScreenable(std::span<const double> values, double norm);

// The exact integer dot product of n 16-bit and n 8-bit codes.
int64_t IntDot(const int16_t* a, const int8_t* b, std::size_t n);

// out[r] = IntDot(q, rows + r * stride, n) for r in [0, count).
void IntDots(const int16_t* q, const int8_t* rows, std::size_t count, std::size_t stride, std::size_t n, int64_t* out);
// The same for a query's codes (q.size() of them), in the fastest form for them.
void IntDots(const QueryCode& q, const int8_t* rows, std::size_t count, std::size_t stride, int64_t* out);

// Rows of 8-bit codes: row r at codes + r * stride, its ratio at ratios[r].
struct CodedRows {
  const int8_t* codes = nullptr;
  const double* ratios = nullptr;
  std::size_t rows = 0;
  std::size_t stride = 0;
};

// The estimate pass alone, for rankings that weigh the cosine into a larger score: for each row r
// with target[r] >= 0, the estimate of its cosine into cosine[target[r]] and its bound times
// |weight| (plus room for rounding the blend) into error[target[r]]. `then(begin, end)`, when given,
// runs on the same thread right after the rows [begin, end) were estimated (their values written),
// while they are still in its caches. The rows run in order on the pool.
// REQUIRES: the rows with a target are screenable; q.size() <= rows.stride.
void EstimateRows(const QueryCode& q, const CodedRows& rows, double weight, const int64_t* target, double* cosine,
                  double* error, const std::function<void(std::size_t, std::size_t)>& then = {});

// What a row of a segment is to a search.
enum RowKind : uint8_t {
  kSkip = 0,      // no candidate
  kScreened = 1,  // screened by its codes
  kExact = 2,     // always scored exactly (its codes do not bound it)
};

// Consecutive rows of a search: their codes and their kinds. A row's position in the search is its
// segment's first position (the rows of the segments before it) plus its row.
struct Segment {
  CodedRows rows;
  const uint8_t* kinds = nullptr;  // per row
};

// One query of a search.
struct ScreenQuery {
  const QueryCode* code = nullptr;  // null: every candidate row is scored exactly
  std::size_t limit = 0;            // the k of the best k (0: no hit wanted)
  // Rows whose exact score may fall below `floor` are not wanted: a row whose upper bound is below
  // it leaves the search (the caller still drops the listed ones below it). NaN: no floor.
  double floor = -std::numeric_limits<double>::infinity();
};

struct Scored {
  std::size_t position;
  double score;
};

// What a search gives one query.
struct Screened {
  // Every row that can be among the best `limit` (ties included), and every kExact row, with its
  // exact score, in no particular order.
  std::vector<Scored> hits;
  // Screened rows (at or above the floor) the search left unscored: each scores below every row
  // of the best `limit`.
  std::size_t left_out = 0;
};

// The exact scores of the rows at `positions` for query `query` into out[0, positions.size()).
// Called on several pool threads at once.
using ExactScores = std::function<void(std::size_t query, std::span<const std::size_t> positions, double* out)>;

// Searches the segments for each query: screens where the query has a code and its limit is at
// most an eighth of the kScreened rows, and scores exactly the rows that can place (every candidate
// row otherwise). The queries of one call share each pass over the codes, so a batch reads them
// from memory once.
std::vector<Screened> Search(std::span<const ScreenQuery> queries, std::span<const Segment> segments,
                             const ExactScores& exact);

// Wakes the pool's helpers that Search takes for `queries` screening queries over `rows` screened
// rows of `stride` codes (qo::parallel::Ready), for a caller with a step of its own before the
// search (a hand-off to a worker thread, a store's checks): the pass then finds them running.
void ReadySearch(std::size_t queries, std::size_t rows, std::size_t stride);

// Keeps in `best` (a min-heap) the `k` largest values offered to it: `best.front()` is the k-th.
// For callers that cut on lower bounds of their own scores.
inline void KeepLargest(std::vector<double>& best, std::size_t k, double value) {
  if (best.size() < k) {
    best.push_back(value);
    std::push_heap(best.begin(), best.end(), std::greater<double>());
  } else if (value > best.front()) {
    std::pop_heap(best.begin(), best.end(), std::greater<double>());
    best.back() = value;
    std::push_heap(best.begin(), best.end(), std::greater<double>());
  }
}

// Orders hits by score, highest first (NaN after every number), equal scores by position, and keeps
// the first `limit`; only that prefix is fully sorted.
void OrderHits(std::vector<Scored>& hits, std::size_t limit);

}  // namespace qo::vector
