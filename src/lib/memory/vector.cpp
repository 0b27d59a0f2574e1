#include "lib/memory/vector.hpp"

#include <algorithm>
#include <cmath>

#include "lib/parallel/pool.hpp"

namespace qo::memory {

namespace {

// One Neumaier step, written without a branch so that independent sums interleave well.
inline void Step(double& sum, double& comp, double x) {
  double t = sum + x;
  double big = std::fabs(sum) >= std::fabs(x) ? (sum - t) + x : (x - t) + sum;
  comp += big;
  sum = t;
}

inline double Finish(double sum, double comp) {
  if (comp != 0.0 && std::isfinite(comp)) sum += comp;
  return sum;
}

// Dot products of four rows against the query at once: four independent dependency chains.
void Dot4(const double* q, const double* r0, const double* r1, const double* r2, const double* r3, std::size_t dim,
          double out[4]) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0, c0 = 0, c1 = 0, c2 = 0, c3 = 0;
  for (std::size_t i = 0; i < dim; ++i) {
    double x = q[i];
    Step(s0, c0, x * r0[i]);
    Step(s1, c1, x * r1[i]);
    Step(s2, c2, x * r2[i]);
    Step(s3, c3, x * r3[i]);
  }
  out[0] = Finish(s0, c0);
  out[1] = Finish(s1, c1);
  out[2] = Finish(s2, c2);
  out[3] = Finish(s3, c3);
}

double DotRaw(const double* a, const double* b, std::size_t n) {
  double s = 0, c = 0;
  for (std::size_t i = 0; i < n; ++i) Step(s, c, a[i] * b[i]);
  return Finish(s, c);
}

double NormRaw(const double* v, std::size_t n) {
  double s = 0, c = 0;
  for (std::size_t i = 0; i < n; ++i) Step(s, c, v[i] * v[i]);
  return std::sqrt(Finish(s, c));
}

void ScoreRange(const double* q, std::size_t dim, double query_norm, const double* matrix, std::size_t begin,
                std::size_t end, const double* norms, double* out) {
  std::size_t r = begin;
  for (; r + 4 <= end; r += 4) {
    double dots[4];
    const double* base = matrix + r * dim;
    Dot4(q, base, base + dim, base + 2 * dim, base + 3 * dim, dim, dots);
    for (int k = 0; k < 4; ++k) {
      double norm = norms != nullptr ? norms[r + k] : NormRaw(base + k * dim, dim);
      out[r + k] = norm == 0.0 ? 0.0 : dots[k] / (query_norm * norm);
    }
  }
  for (; r < end; ++r) {
    const double* row = matrix + r * dim;
    double norm = norms != nullptr ? norms[r] : NormRaw(row, dim);
    out[r] = norm == 0.0 ? 0.0 : DotRaw(q, row, dim) / (query_norm * norm);
  }
}

}  // namespace

double CompensatedSum::Result() const { return Finish(sum_, comp_); }

double Dot(std::span<const double> a, std::span<const double> b) { return DotRaw(a.data(), b.data(), a.size()); }

double Norm(std::span<const double> v) { return NormRaw(v.data(), v.size()); }

double Cosine(std::span<const double> a, std::span<const double> b) {
  if (a.size() != b.size()) return 0.0;
  double dot = DotRaw(a.data(), b.data(), a.size());
  double na = NormRaw(a.data(), a.size());
  double nb = NormRaw(b.data(), b.size());
  if (na == 0.0 || nb == 0.0) return 0.0;
  return dot / (na * nb);
}

double ScoreWithNorm(std::span<const double> query, double query_norm, std::span<const double> candidate,
                     double candidate_norm) {
  if (candidate.size() != query.size() || query_norm == 0.0) return 0.0;
  if (candidate_norm == 0.0) return 0.0;
  return DotRaw(query.data(), candidate.data(), query.size()) / (query_norm * candidate_norm);
}

void ScoreRows(std::span<const double> query, double query_norm, const double* matrix, std::size_t rows,
               std::span<const double> norms, double* out) {
  if (query_norm == 0.0) {
    std::fill(out, out + rows, 0.0);
    return;
  }
  const std::size_t dim = query.size();
  const double* norm_data = norms.empty() ? nullptr : norms.data();
  const std::size_t work = rows * std::max<std::size_t>(dim, 1);
  qo::parallel::ForRanges(rows, work, [&](std::size_t begin, std::size_t end) {
    ScoreRange(query.data(), dim, query_norm, matrix, begin, end, norm_data, out);
  });
}

void ScoreListedRows(std::span<const double> query, double query_norm, const double* matrix, const double* norms,
                     std::span<const std::size_t> rows, double* out) {
  const std::size_t dim = query.size();
  const double* q = query.data();
  auto finish = [&](double dot, double norm) {
    return query_norm == 0.0 || norm == 0.0 ? 0.0 : dot / (query_norm * norm);
  };
  std::size_t k = 0;
  for (; k + 4 <= rows.size(); k += 4) {
    double dots[4];
    Dot4(q, matrix + rows[k] * dim, matrix + rows[k + 1] * dim, matrix + rows[k + 2] * dim,
         matrix + rows[k + 3] * dim, dim, dots);
    for (std::size_t j = 0; j < 4; ++j) out[k + j] = finish(dots[j], norms[rows[k + j]]);
  }
  for (; k < rows.size(); ++k) out[k] = finish(DotRaw(q, matrix + rows[k] * dim, dim), norms[rows[k]]);
}

}  // namespace qo::memory
