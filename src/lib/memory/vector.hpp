// Vector kernels of memory search: Neumaier-compensated dot products and norms of float64 vectors,
// cosine similarity, and cosine scoring of many stored vectors against one query with cached norms.
//
// Every sum starts at zero and adds its terms in index order with Neumaier compensation; the
// compensation is added once at the end when it is non-zero and finite. So results do not depend on
// how the data is laid out or split among threads.
//
// Concurrency: pure functions; any thread, no Python. ScoreRows shares large passes out on the
// pooled helper threads (lib/parallel/pool.hpp).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace qo::memory {

// Neumaier-compensated running sum.
class CompensatedSum {
 public:
  void Add(double x) {
    double t = sum_ + x;
    if ((sum_ < 0 ? -sum_ : sum_) >= (x < 0 ? -x : x)) {
      comp_ += (sum_ - t) + x;
    } else {
      comp_ += (x - t) + sum_;
    }
    sum_ = t;
  }
  double Result() const;

 private:
  double sum_ = 0.0;
  double comp_ = 0.0;
};

double Dot(std::span<const double> a, std::span<const double> b);  // REQUIRES: equal sizes
double Norm(std::span<const double> v);                              // 0 for an empty vector
// The same over float32 values kept for storage: each is widened exactly, so the results are those
// of the overloads above on the widened values, to the bit.
double Dot(std::span<const double> a, std::span<const float> b);  // REQUIRES: equal sizes
double Norm(std::span<const float> v);
// 0 for different lengths or a zero norm on either side; dot / (|a| |b|) otherwise.
double Cosine(std::span<const double> a, std::span<const double> b);

// Cosine of `query` (norm `query_norm`) against a candidate of norm `candidate_norm`:
// 0 when lengths differ, query_norm == 0 or candidate_norm == 0.
double ScoreWithNorm(std::span<const double> query, double query_norm, std::span<const double> candidate,
                     double candidate_norm);

// Scores the `rows` rows of a row-major matrix (each of query.size() values) against the query.
// `norms` holds one stored norm per row, or is empty (norms computed). Writes one score per row.
void ScoreRows(std::span<const double> query, double query_norm, const double* matrix, std::size_t rows,
               std::span<const double> norms, double* out);

// The cosines of the listed rows of a row-major matrix (each of query.size() values, with stored
// norms) against the query: out[k] is ScoreWithNorm of row rows[k], the same value to the bit, with
// several rows' sums interleaved (eight rows in the lanes of one register where the processor has
// AVX-512).
void ScoreListedRows(std::span<const double> query, double query_norm, const double* matrix, const double* norms,
                     std::span<const std::size_t> rows, double* out);

}  // namespace qo::memory
