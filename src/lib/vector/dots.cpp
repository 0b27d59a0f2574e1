// Integer dot products of 16-bit query codes with 8-bit row codes: AVX-512 VNNI (on bytes, or on
// the rows widened to 16 bits), AVX2 and portable forms, chosen once from what the processor has.
// Every form is exact: partial sums stay within 32 bits by flushing them into 64 bits often enough.
// The vector forms fetch the rows they read next ahead of time: a screen streams every row from
// memory once, and a thread that waits on each load reads at a fraction of what it can.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "lib/vector/internal.hpp"
#include "lib/vector/screen.hpp"

namespace qo::vector {

namespace internal {

namespace {

// How far ahead of the rows it reads a vector form fetches: about 6 KiB (16 rows of 384 codes), far
// enough to cover the memory's latency at the kernel's pace, near enough to stay in the first caches.
constexpr std::size_t kAheadBytes = 6144;

// The rows ahead of a group of four that are fetched while it is read: a multiple of four, at least
// four.
inline std::size_t AheadRows(std::size_t n) {
  return std::max<std::size_t>(4, kAheadBytes / std::max<std::size_t>(n, 1) / 4 * 4);
}

// Fetches the lines of rows [from, to) (n codes each, at rows + r * stride) into the caches. A fetch
// never faults, but only rows the caller says are there are named.
inline void FetchRows(const int8_t* rows, std::size_t from, std::size_t to, std::size_t stride, std::size_t n) {
  for (std::size_t r = from; r < to; ++r) {
    const auto begin = reinterpret_cast<std::uintptr_t>(rows + r * stride);
    for (std::uintptr_t line = begin & ~std::uintptr_t{63}; line < begin + n; line += 64) {
      __builtin_prefetch(reinterpret_cast<const void*>(line));
    }
  }
}

// Runs of at most 512 products keep a 32-bit sum: 512 x 32767 x 127 < 2^31.
constexpr std::size_t kPortableRun = 512;

int64_t DotPortable(const int16_t* a, const int8_t* b, std::size_t n) {
  int64_t total = 0;
  for (std::size_t begin = 0; begin < n; begin += kPortableRun) {
    const std::size_t end = std::min(n, begin + kPortableRun);
    int32_t acc = 0;
    for (std::size_t i = begin; i < end; ++i) acc += static_cast<int32_t>(a[i]) * static_cast<int32_t>(b[i]);
    total += acc;
  }
  return total;
}

void DotsPortable(const int16_t* q, const int8_t* rows, std::size_t count, std::size_t stride, std::size_t n,
                  std::size_t, int64_t* out) {
  for (std::size_t r = 0; r < count; ++r) out[r] = DotPortable(q, rows + r * stride, n);
}

// AVX2: 16 codes a step; each 32-bit lane takes two products a step, so runs of 4096 codes
// (256 steps, 512 products of at most 32767 x 127 per lane) stay within 32 bits.
constexpr std::size_t kAvx2Run = 4096;

__attribute__((target("avx2"))) inline int64_t SumLanes256(__m256i acc) {
  __m256i lo = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(acc));
  __m256i hi = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(acc, 1));
  __m256i s = _mm256_add_epi64(lo, hi);
  __m128i t = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
  return _mm_cvtsi128_si64(t) + _mm_extract_epi64(t, 1);
}

__attribute__((target("avx2"))) void DotsAvx2(const int16_t* q, const int8_t* rows, std::size_t count,
                                              std::size_t stride, std::size_t n, std::size_t readable,
                                              int64_t* out) {
  const std::size_t wide = n / 16 * 16;
  const std::size_t ahead = AheadRows(n), there = count + readable;
  std::size_t r = 0;
  // Four rows a step share each load of the query.
  for (; r + 4 <= count; r += 4) {
    if (r + ahead < there) FetchRows(rows, r + ahead, std::min(there, r + ahead + 4), stride, n);
    const int8_t* r0 = rows + r * stride;
    const int8_t* r1 = r0 + stride;
    const int8_t* r2 = r1 + stride;
    const int8_t* r3 = r2 + stride;
    int64_t t0 = 0, t1 = 0, t2 = 0, t3 = 0;
    for (std::size_t begin = 0; begin < wide; begin += kAvx2Run) {
      const std::size_t end = std::min(wide, begin + kAvx2Run);
      __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
      for (std::size_t i = begin; i < end; i += 16) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + i));
        a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(x, _mm256_cvtepi8_epi16(
                                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + i)))));
        a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(x, _mm256_cvtepi8_epi16(
                                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + i)))));
        a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(x, _mm256_cvtepi8_epi16(
                                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(r2 + i)))));
        a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(x, _mm256_cvtepi8_epi16(
                                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(r3 + i)))));
      }
      t0 += SumLanes256(a0);
      t1 += SumLanes256(a1);
      t2 += SumLanes256(a2);
      t3 += SumLanes256(a3);
    }
    out[r] = t0 + DotPortable(q + wide, r0 + wide, n - wide);
    out[r + 1] = t1 + DotPortable(q + wide, r1 + wide, n - wide);
    out[r + 2] = t2 + DotPortable(q + wide, r2 + wide, n - wide);
    out[r + 3] = t3 + DotPortable(q + wide, r3 + wide, n - wide);
  }
  for (; r < count; ++r) {
    const int8_t* row = rows + r * stride;
    int64_t t = 0;
    for (std::size_t begin = 0; begin < wide; begin += kAvx2Run) {
      const std::size_t end = std::min(wide, begin + kAvx2Run);
      __m256i a = _mm256_setzero_si256();
      for (std::size_t i = begin; i < end; i += 16) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + i));
        a = _mm256_add_epi32(
            a, _mm256_madd_epi16(x, _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)))));
      }
      t += SumLanes256(a);
    }
    out[r] = t + DotPortable(q + wide, row + wide, n - wide);
  }
}

// AVX-512 VNNI: 32 codes a step (the tail masked); each 32-bit lane takes two products a step, so
// runs of 8192 codes (256 steps) stay within 32 bits.
#define QO_VECTOR_AVX512 "avx512f,avx512bw,avx512vl,avx512vnni"
// GCC 12's AVX-512 headers start unmasked operations from an "undefined" register, which its
// maybe-uninitialized analysis reports wherever they are inlined; nothing here reads one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
constexpr std::size_t kAvx512Run = 8192;

__attribute__((target(QO_VECTOR_AVX512))) inline int64_t SumLanes512(__m512i acc) {
  __m512i lo = _mm512_cvtepi32_epi64(_mm512_castsi512_si256(acc));
  __m512i hi = _mm512_cvtepi32_epi64(_mm512_extracti64x4_epi64(acc, 1));
  return _mm512_reduce_add_epi64(_mm512_add_epi64(lo, hi));
}

__attribute__((target(QO_VECTOR_AVX512))) inline __m512i Widen(const int8_t* p, __mmask32 m) {
  return _mm512_cvtepi8_epi16(_mm256_maskz_loadu_epi8(m, p));
}

// The sums of four rows' lanes at once, for rows short enough that a whole row's dot product fits
// 32 bits (at most kShortRow codes: 516 x 32767 x 127 < 2^31).
constexpr std::size_t kShortRow = 512;

__attribute__((target(QO_VECTOR_AVX512))) inline void SumLanes4(__m512i a0, __m512i a1, __m512i a2, __m512i a3,
                                                                 int64_t* out) {
  __m512i t0 = _mm512_add_epi32(_mm512_unpacklo_epi32(a0, a1), _mm512_unpackhi_epi32(a0, a1));
  __m512i t1 = _mm512_add_epi32(_mm512_unpacklo_epi32(a2, a3), _mm512_unpackhi_epi32(a2, a3));
  __m512i u = _mm512_add_epi32(_mm512_unpacklo_epi64(t0, t1), _mm512_unpackhi_epi64(t0, t1));
  __m256i v = _mm256_add_epi32(_mm512_castsi512_si256(u), _mm512_extracti64x4_epi64(u, 1));
  __m128i w = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_cvtepi32_epi64(w));
}

__attribute__((target(QO_VECTOR_AVX512))) void DotsAvx512(const int16_t* q, const int8_t* rows, std::size_t count,
                                                          std::size_t stride, std::size_t n, std::size_t readable,
                                                          int64_t* out) {
  const std::size_t ahead = AheadRows(n), there = count + readable;
  std::size_t r = 0;
  if (n <= kShortRow) {
    for (; r + 4 <= count; r += 4) {
      if (r + ahead < there) FetchRows(rows, r + ahead, std::min(there, r + ahead + 4), stride, n);
      const int8_t* r0 = rows + r * stride;
      const int8_t* r1 = r0 + stride;
      const int8_t* r2 = r1 + stride;
      const int8_t* r3 = r2 + stride;
      __m512i a0 = _mm512_setzero_si512(), a1 = a0, a2 = a0, a3 = a0;
      for (std::size_t i = 0; i < n; i += 32) {
        const std::size_t left = n - i;
        const __mmask32 m = left >= 32 ? ~__mmask32{0} : static_cast<__mmask32>((uint64_t{1} << left) - 1);
        __m512i x = _mm512_maskz_loadu_epi16(m, q + i);
        a0 = _mm512_dpwssd_epi32(a0, x, Widen(r0 + i, m));
        a1 = _mm512_dpwssd_epi32(a1, x, Widen(r1 + i, m));
        a2 = _mm512_dpwssd_epi32(a2, x, Widen(r2 + i, m));
        a3 = _mm512_dpwssd_epi32(a3, x, Widen(r3 + i, m));
      }
      SumLanes4(a0, a1, a2, a3, out + r);
    }
  }
  for (; r + 4 <= count; r += 4) {
    if (r + ahead < there) FetchRows(rows, r + ahead, std::min(there, r + ahead + 4), stride, n);
    const int8_t* r0 = rows + r * stride;
    const int8_t* r1 = r0 + stride;
    const int8_t* r2 = r1 + stride;
    const int8_t* r3 = r2 + stride;
    int64_t t0 = 0, t1 = 0, t2 = 0, t3 = 0;
    for (std::size_t begin = 0; begin < n; begin += kAvx512Run) {
      const std::size_t end = std::min(n, begin + kAvx512Run);
      __m512i a0 = _mm512_setzero_si512(), a1 = a0, a2 = a0, a3 = a0;
      for (std::size_t i = begin; i < end; i += 32) {
        const std::size_t left = end - i;
        const __mmask32 m = left >= 32 ? ~__mmask32{0} : static_cast<__mmask32>((uint64_t{1} << left) - 1);
        __m512i x = _mm512_maskz_loadu_epi16(m, q + i);
        a0 = _mm512_dpwssd_epi32(a0, x, Widen(r0 + i, m));
        a1 = _mm512_dpwssd_epi32(a1, x, Widen(r1 + i, m));
        a2 = _mm512_dpwssd_epi32(a2, x, Widen(r2 + i, m));
        a3 = _mm512_dpwssd_epi32(a3, x, Widen(r3 + i, m));
      }
      t0 += SumLanes512(a0);
      t1 += SumLanes512(a1);
      t2 += SumLanes512(a2);
      t3 += SumLanes512(a3);
    }
    out[r] = t0;
    out[r + 1] = t1;
    out[r + 2] = t2;
    out[r + 3] = t3;
  }
  for (; r < count; ++r) {
    const int8_t* row = rows + r * stride;
    int64_t t = 0;
    for (std::size_t begin = 0; begin < n; begin += kAvx512Run) {
      const std::size_t end = std::min(n, begin + kAvx512Run);
      __m512i a = _mm512_setzero_si512();
      for (std::size_t i = begin; i < end; i += 32) {
        const std::size_t left = end - i;
        const __mmask32 m = left >= 32 ? ~__mmask32{0} : static_cast<__mmask32>((uint64_t{1} << left) - 1);
        a = _mm512_dpwssd_epi32(a, _mm512_maskz_loadu_epi16(m, q + i), Widen(row + i, m));
      }
      t += SumLanes512(a);
    }
    out[r] = t;
  }
}

// AVX-512 VNNI on bytes: 64 codes a step, neither side widened. vpdpbusd multiplies unsigned by
// signed bytes: the row's codes are taken as r + 128 (their top bit flipped) and the query's as
// their two signed bytes (q = 256 high + low), so that
//   q.r = 256 H + L - 128 sum(q),   H = sum (r + 128) high,   L = sum (r + 128) low.
// H and L are each at most n x 255 x 128 in magnitude: up to kBytesRow codes they stay within 32
// bits in every lane and in the sum of a row's lanes; longer rows take the widening form.
constexpr std::size_t kBytesRow = 65536;  // 65536 x 255 x 128 < 2^31

__attribute__((target(QO_VECTOR_AVX512))) inline __mmask64 ByteMask(std::size_t left) {
  return left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
}

// One step of four rows: codes [i, i + 64) under mask m into their high and low sums.
__attribute__((target(QO_VECTOR_AVX512))) inline void BytesStep4(const QueryForms& q, const int8_t* r0,
                                                                  const int8_t* r1, const int8_t* r2, const int8_t* r3,
                                                                  std::size_t i, __mmask64 m, __m512i flip,
                                                                  __m512i& h0, __m512i& h1, __m512i& h2, __m512i& h3,
                                                                  __m512i& l0, __m512i& l1, __m512i& l2, __m512i& l3) {
  const __m512i qh = _mm512_maskz_loadu_epi8(m, q.high + i);
  const __m512i ql = _mm512_maskz_loadu_epi8(m, q.low + i);
  const __m512i x0 = _mm512_xor_si512(_mm512_maskz_loadu_epi8(m, r0 + i), flip);
  const __m512i x1 = _mm512_xor_si512(_mm512_maskz_loadu_epi8(m, r1 + i), flip);
  const __m512i x2 = _mm512_xor_si512(_mm512_maskz_loadu_epi8(m, r2 + i), flip);
  const __m512i x3 = _mm512_xor_si512(_mm512_maskz_loadu_epi8(m, r3 + i), flip);
  h0 = _mm512_dpbusd_epi32(h0, x0, qh);
  l0 = _mm512_dpbusd_epi32(l0, x0, ql);
  h1 = _mm512_dpbusd_epi32(h1, x1, qh);
  l1 = _mm512_dpbusd_epi32(l1, x1, ql);
  h2 = _mm512_dpbusd_epi32(h2, x2, qh);
  l2 = _mm512_dpbusd_epi32(l2, x2, ql);
  h3 = _mm512_dpbusd_epi32(h3, x3, qh);
  l3 = _mm512_dpbusd_epi32(l3, x3, ql);
}

__attribute__((target(QO_VECTOR_AVX512))) void DotsAvx512Bytes(const QueryForms& q, const int8_t* rows,
                                                               std::size_t count, std::size_t stride, std::size_t n,
                                                               std::size_t readable, int64_t* out) {
  if (n > kBytesRow) {
    DotsAvx512(q.codes, rows, count, stride, n, readable, out);
    return;
  }
  const std::size_t ahead = AheadRows(n), there = count + readable;
  const __m512i flip = _mm512_set1_epi8(static_cast<char>(0x80));
  const int64_t bias = 128 * (256 * q.high_sum + q.low_sum);
  std::size_t r = 0;
  // Four rows a step share each load of the query.
  for (; r + 4 <= count; r += 4) {
    if (r + ahead < there) FetchRows(rows, r + ahead, std::min(there, r + ahead + 4), stride, n);
    const int8_t* r0 = rows + r * stride;
    const int8_t* r1 = r0 + stride;
    const int8_t* r2 = r1 + stride;
    const int8_t* r3 = r2 + stride;
    __m512i h0 = _mm512_setzero_si512(), h1 = h0, h2 = h0, h3 = h0, l0 = h0, l1 = h0, l2 = h0, l3 = h0;
    // Whole steps with plain loads (a mask of all ones), the tail masked.
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) BytesStep4(q, r0, r1, r2, r3, i, ~__mmask64{0}, flip, h0, h1, h2, h3, l0, l1, l2, l3);
    if (i < n) BytesStep4(q, r0, r1, r2, r3, i, ByteMask(n - i), flip, h0, h1, h2, h3, l0, l1, l2, l3);
    int64_t hs[4], ls[4];
    SumLanes4(h0, h1, h2, h3, hs);
    SumLanes4(l0, l1, l2, l3, ls);
    for (int k = 0; k < 4; ++k) out[r + k] = 256 * hs[k] + ls[k] - bias;
  }
  for (; r < count; ++r) {
    const int8_t* row = rows + r * stride;
    __m512i h = _mm512_setzero_si512(), l = h;
    for (std::size_t i = 0; i < n; i += 64) {
      const __mmask64 m = ByteMask(n - i);
      const __m512i x = _mm512_xor_si512(_mm512_maskz_loadu_epi8(m, row + i), flip);
      h = _mm512_dpbusd_epi32(h, x, _mm512_maskz_loadu_epi8(m, q.high + i));
      l = _mm512_dpbusd_epi32(l, x, _mm512_maskz_loadu_epi8(m, q.low + i));
    }
    out[r] = 256 * int64_t{_mm512_reduce_add_epi32(h)} + int64_t{_mm512_reduce_add_epi32(l)} - bias;
  }
}

// UpperBounds eight rows a step. Products and sums are taken one by one as in the portable form
// (no fused multiply-add), so that both give the same bounds.
__attribute__((target(QO_VECTOR_AVX512 ",avx512dq"), optimize("fp-contract=off"))) uint64_t UpperBoundsAvx512(
    double k, double c1, double c2, const int64_t* dots, const double* ratios, std::size_t count, uint64_t screened,
    double cut, double floor, std::size_t* reaching_floor, double* upper) {
  const __m512d vk = _mm512_set1_pd(k), vc1 = _mm512_set1_pd(c1), vc2 = _mm512_set1_pd(c2);
  const __m512d slack = _mm512_set1_pd(1.0 + 1e-9), room = _mm512_set1_pd(1e-12);
  const __m512d vcut = _mm512_set1_pd(cut), vfloor = _mm512_set1_pd(floor);
  if (count < 64) screened &= (uint64_t{1} << count) - 1;
  uint64_t reaching = 0;
  std::size_t above_floor = 0;
  for (std::size_t i = 0; i < count; i += 8) {
    const auto m = static_cast<__mmask8>(screened >> i);
    if (m == 0) continue;
    const __m512d d = _mm512_cvtepi64_pd(_mm512_maskz_loadu_epi64(m, dots + i));
    const __m512d r = _mm512_maskz_loadu_pd(m, ratios + i);
    const __m512d estimate = _mm512_mul_pd(_mm512_mul_pd(d, vk), r);
    const __m512d bound = _mm512_add_pd(_mm512_mul_pd(_mm512_add_pd(_mm512_mul_pd(r, vc1), vc2), slack), room);
    const __m512d u = _mm512_add_pd(estimate, bound);
    _mm512_mask_storeu_pd(upper + i, m, u);
    above_floor += static_cast<std::size_t>(__builtin_popcount(_mm512_mask_cmp_pd_mask(m, u, vfloor, _CMP_GE_OQ)));
    reaching |= uint64_t{_mm512_mask_cmp_pd_mask(m, u, vcut, _CMP_GE_OQ)} << i;
  }
  *reaching_floor += above_floor;
  return reaching;
}

#pragma GCC diagnostic pop

using DotsFn = void (*)(const int16_t*, const int8_t*, std::size_t, std::size_t, std::size_t, std::size_t, int64_t*);

DotsFn FormFn(DotForm form) {
  switch (form) {
    case DotForm::kAvx512:
    case DotForm::kAvx512Bytes:
      return DotsAvx512;
    case DotForm::kAvx2:
      return DotsAvx2;
    case DotForm::kPortable:
      break;
  }
  return DotsPortable;
}

DotForm Detect() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512vnni")) {
    return DotForm::kAvx512;
  }
  if (__builtin_cpu_supports("avx2")) return DotForm::kAvx2;
  return DotForm::kPortable;
}

}  // namespace

DotForm BestDotForm() {
  static const DotForm best = Detect();
  return best;
}

bool HasDotForm(DotForm form) {
  DotForm best = BestDotForm();
  if (form == DotForm::kPortable) return true;
  if (form == DotForm::kAvx2) return best != DotForm::kPortable;
  return best == DotForm::kAvx512;
}

QueryForms SplitCodes(const int16_t* codes, std::size_t n, int8_t* high, int8_t* low) {
  QueryForms forms{codes, high, low, 0, 0};
  for (std::size_t i = 0; i < n; ++i) {
    const int c = codes[i];
    const auto lo = static_cast<int8_t>(static_cast<uint8_t>(c & 0xFF));
    const auto hi = static_cast<int8_t>((c - lo) / 256);
    high[i] = hi;
    low[i] = lo;
    forms.high_sum += hi;
    forms.low_sum += lo;
  }
  return forms;
}

void IntDotsWith(DotForm form, const QueryForms& q, const int8_t* rows, std::size_t count, std::size_t stride,
                 std::size_t n, int64_t* out, std::size_t readable) {
  if (form == DotForm::kAvx512Bytes) {
    DotsAvx512Bytes(q, rows, count, stride, n, readable, out);
  } else {
    FormFn(form)(q.codes, rows, count, stride, n, readable, out);
  }
}

void IntDotsAhead(const QueryForms& q, const int8_t* rows, std::size_t count, std::size_t stride, std::size_t n,
                  std::size_t readable, int64_t* out) {
  static const DotForm form = BestDotForm() == DotForm::kAvx512 ? DotForm::kAvx512Bytes : BestDotForm();
  IntDotsWith(form, q, rows, count, stride, n, out, readable);
}

void IntDotsWith(DotForm form, const int16_t* q, const int8_t* rows, std::size_t count, std::size_t stride,
                 std::size_t n, int64_t* out, std::size_t readable) {
  FormFn(form)(q, rows, count, stride, n, readable, out);
}

void IntDotsAhead(const int16_t* q, const int8_t* rows, std::size_t count, std::size_t stride, std::size_t n,
                  std::size_t readable, int64_t* out) {
  static const DotsFn fn = FormFn(BestDotForm());
  fn(q, rows, count, stride, n, readable, out);
}

}  // namespace internal

void IntDots(const int16_t* q, const int8_t* rows, std::size_t count, std::size_t stride, std::size_t n, int64_t* out) {
  internal::IntDotsAhead(q, rows, count, stride, n, 0, out);
}

namespace internal {

uint64_t UpperBoundsPortable(double k, double c1, double c2, const int64_t* dots, const double* ratios,
                             std::size_t count, uint64_t screened, double cut, double floor,
                             std::size_t* reaching_floor, double* upper) {
  uint64_t reaching = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!((screened >> i) & 1)) continue;
    const double ratio = ratios[i];
    const double u = static_cast<double>(dots[i]) * k * ratio + ((ratio * c1 + c2) * (1.0 + 1e-9) + 1e-12);
    upper[i] = u;
    *reaching_floor += u >= floor;
    if (u >= cut) reaching |= uint64_t{1} << i;
  }
  return reaching;
}

uint64_t UpperBounds(double k, double c1, double c2, const int64_t* dots, const double* ratios, std::size_t count,
                     uint64_t screened, double cut, double floor, std::size_t* reaching_floor, double* upper) {
  static const bool vector = BestDotForm() == DotForm::kAvx512 && __builtin_cpu_supports("avx512dq");
  if (vector) return UpperBoundsAvx512(k, c1, c2, dots, ratios, count, screened, cut, floor, reaching_floor, upper);
  return UpperBoundsPortable(k, c1, c2, dots, ratios, count, screened, cut, floor, reaching_floor, upper);
}

}  // namespace internal

void IntDots(const QueryCode& q, const int8_t* rows, std::size_t count, std::size_t stride, int64_t* out) {
  internal::IntDotsAhead(q.forms(), rows, count, stride, q.size(), 0, out);
}

int64_t IntDot(const int16_t* a, const int8_t* b, std::size_t n) {
  int64_t out;
  IntDots(a, b, 1, n, n, &out);
  return out;
}

}  // namespace qo::vector
