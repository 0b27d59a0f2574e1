#include "lib/memory/vector.hpp"

#include <immintrin.h>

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

// Eight rows' dot products at once, one row a lane of an AVX-512 register, each lane adding its
// terms in index order exactly as Step does: the same sum and compensation bit for bit. Knuth's
// two-sum stands in for the branch of Step: both give the exact rounding error of s + x whenever the
// sum is finite, and both give a non-finite compensation (which Finish leaves out) once it is not.
// Multiplications and additions stay separate instructions: a fused multiply-add would skip the
// product's rounding and give another sum.
#define QO_MEMORY_AVX512 "avx512f"

__attribute__((target(QO_MEMORY_AVX512))) inline void TwoSumStep(__m512d& s, __m512d& c, __m512d x) {
  // The product is rounded before it is added: the empty asm keeps GCC from fusing the two.
  asm("" : "+v"(x));
  __m512d t = _mm512_add_pd(s, x);
  __m512d z = _mm512_sub_pd(t, s);
  __m512d e = _mm512_add_pd(_mm512_sub_pd(s, _mm512_sub_pd(t, z)), _mm512_sub_pd(x, z));
  c = _mm512_add_pd(c, e);
  s = t;
}

// In-register transpose of eight rows of eight values: on return v[j] holds value j of each row,
// row k in lane k.
__attribute__((target(QO_MEMORY_AVX512))) inline void Transpose8(__m512d v[8]) {
  __m512d t0 = _mm512_unpacklo_pd(v[0], v[1]), t1 = _mm512_unpackhi_pd(v[0], v[1]);
  __m512d t2 = _mm512_unpacklo_pd(v[2], v[3]), t3 = _mm512_unpackhi_pd(v[2], v[3]);
  __m512d t4 = _mm512_unpacklo_pd(v[4], v[5]), t5 = _mm512_unpackhi_pd(v[4], v[5]);
  __m512d t6 = _mm512_unpacklo_pd(v[6], v[7]), t7 = _mm512_unpackhi_pd(v[6], v[7]);
  // 0x88 takes 128-bit lanes 0 and 2 of each source, 0xDD lanes 1 and 3.
  __m512d u0 = _mm512_shuffle_f64x2(t0, t2, 0x88), u2 = _mm512_shuffle_f64x2(t0, t2, 0xDD);
  __m512d u1 = _mm512_shuffle_f64x2(t1, t3, 0x88), u3 = _mm512_shuffle_f64x2(t1, t3, 0xDD);
  __m512d u4 = _mm512_shuffle_f64x2(t4, t6, 0x88), u6 = _mm512_shuffle_f64x2(t4, t6, 0xDD);
  __m512d u5 = _mm512_shuffle_f64x2(t5, t7, 0x88), u7 = _mm512_shuffle_f64x2(t5, t7, 0xDD);
  v[0] = _mm512_shuffle_f64x2(u0, u4, 0x88);
  v[4] = _mm512_shuffle_f64x2(u0, u4, 0xDD);
  v[1] = _mm512_shuffle_f64x2(u1, u5, 0x88);
  v[5] = _mm512_shuffle_f64x2(u1, u5, 0xDD);
  v[2] = _mm512_shuffle_f64x2(u2, u6, 0x88);
  v[6] = _mm512_shuffle_f64x2(u2, u6, 0xDD);
  v[3] = _mm512_shuffle_f64x2(u3, u7, 0x88);
  v[7] = _mm512_shuffle_f64x2(u3, u7, 0xDD);
}

// GCC 12's AVX-512 headers start unmasked operations from an "undefined" register, which its
// maybe-uninitialized analysis reports wherever they are inlined; nothing here reads one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target(QO_MEMORY_AVX512))) void Dot8Avx512(const double* q, const double* const rows[8],
                                                           std::size_t dim, double out[8]) {
  __m512d s = _mm512_setzero_pd(), c = _mm512_setzero_pd();
  __m512d v[8];
  std::size_t i = 0;
  for (; i + 8 <= dim; i += 8) {
    for (int k = 0; k < 8; ++k) v[k] = _mm512_loadu_pd(rows[k] + i);
    Transpose8(v);
    for (int j = 0; j < 8; ++j) TwoSumStep(s, c, _mm512_mul_pd(v[j], _mm512_set1_pd(q[i + j])));
  }
  if (i < dim) {
    const std::size_t rest = dim - i;
    const __mmask8 m = static_cast<__mmask8>((1u << rest) - 1);
    for (int k = 0; k < 8; ++k) v[k] = _mm512_maskz_loadu_pd(m, rows[k] + i);
    Transpose8(v);
    for (std::size_t j = 0; j < rest; ++j) TwoSumStep(s, c, _mm512_mul_pd(v[j], _mm512_set1_pd(q[i + j])));
  }
  alignas(64) double sums[8], comps[8];
  _mm512_store_pd(sums, s);
  _mm512_store_pd(comps, c);
  for (int k = 0; k < 8; ++k) out[k] = Finish(sums[k], comps[k]);
}
#pragma GCC diagnostic pop

bool HasAvx512() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
  }();
  return has;
}

double DotRaw(const double* a, const double* b, std::size_t n) {
  double s = 0, c = 0;
  for (std::size_t i = 0; i < n; ++i) Step(s, c, a[i] * b[i]);
  return Finish(s, c);
}

double DotRaw(const double* a, const float* b, std::size_t n) {
  double s = 0, c = 0;
  for (std::size_t i = 0; i < n; ++i) Step(s, c, a[i] * static_cast<double>(b[i]));
  return Finish(s, c);
}

double NormRaw(const float* v, std::size_t n) {
  double s = 0, c = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = v[i];
    Step(s, c, x * x);
  }
  return std::sqrt(Finish(s, c));
}

double NormRaw(const double* v, std::size_t n) {
  double s = 0, c = 0;
  for (std::size_t i = 0; i < n; ++i) Step(s, c, v[i] * v[i]);
  return std::sqrt(Finish(s, c));
}

void ScoreRange(const double* q, std::size_t dim, double query_norm, const double* matrix, std::size_t begin,
                std::size_t end, const double* norms, double* out) {
  std::size_t r = begin;
  if (HasAvx512()) {
    for (; r + 8 <= end; r += 8) {
      const double* base = matrix + r * dim;
      const double* rows[8];
      for (int k = 0; k < 8; ++k) rows[k] = base + k * dim;
      double dots[8];
      Dot8Avx512(q, rows, dim, dots);
      for (int k = 0; k < 8; ++k) {
        double norm = norms != nullptr ? norms[r + k] : NormRaw(rows[k], dim);
        out[r + k] = norm == 0.0 ? 0.0 : dots[k] / (query_norm * norm);
      }
    }
  }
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

double Dot(std::span<const double> a, std::span<const float> b) { return DotRaw(a.data(), b.data(), a.size()); }

double Norm(std::span<const float> v) { return NormRaw(v.data(), v.size()); }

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
  if (HasAvx512()) {
    for (; k + 8 <= rows.size(); k += 8) {
      const double* listed[8];
      for (std::size_t j = 0; j < 8; ++j) listed[j] = matrix + rows[k + j] * dim;
      double dots[8];
      Dot8Avx512(q, listed, dim, dots);
      for (std::size_t j = 0; j < 8; ++j) out[k + j] = finish(dots[j], norms[rows[k + j]]);
    }
  }
  for (; k + 4 <= rows.size(); k += 4) {
    double dots[4];
    Dot4(q, matrix + rows[k] * dim, matrix + rows[k + 1] * dim, matrix + rows[k + 2] * dim,
         matrix + rows[k + 3] * dim, dim, dots);
    for (std::size_t j = 0; j < 4; ++j) out[k + j] = finish(dots[j], norms[rows[k + j]]);
  }
  for (; k < rows.size(); ++k) out[k] = finish(DotRaw(q, matrix + rows[k] * dim, dim), norms[rows[k]]);
}

}  // namespace qo::memory
